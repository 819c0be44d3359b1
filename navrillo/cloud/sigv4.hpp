// AWS Signature Version 4 in its header form, for requests to S3-compatible object stores. The
// payload hash is always the real SHA-256 of the body: no presigning, no session token, no
// unsigned or streaming payload markers.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkRequest>
#include <QString>
#include <expected>

namespace navrillo {

struct SigV4Signer {
  QString accessKey;
  QString secretKey;  // only derives the signing key; never sent or logged
  QString region;
  QString service;

  // Sets "Host" (with ":port" when the URL names a port other than the scheme's default, exactly as
  // the HTTP layer sends it), "X-Amz-Date", "X-Amz-Content-Sha256" and "Authorization". Every
  // header already on the request is signed. A request without a URL host is left unsigned.
  void sign(QNetworkRequest& request, const QByteArray& method, const QString& payloadHash,
            const QDateTime& date = QDateTime::currentDateTimeUtc()) const;

  // The canonical request of an already signed request (its headers as they stand, without
  // "Authorization"): what the store recomputes to check the signature.
  static QString canonicalRequest(const QNetworkRequest& request, const QByteArray& method,
                                  const QString& payloadHash);
  // "yyyyMMdd'T'HHmmss'Z'" in UTC; a fraction of a second is dropped, not rounded.
  static QString amzDate(const QDateTime& date);

  static QString sha256Hex(const QByteArray& bytes);
  // The digest of a file read in 4 MiB chunks; the error is the file system's own sentence.
  static std::expected<QString, QString> sha256Hex(const QString& fileAt);
  // Keeps A-Z a-z 0-9 - _ . ~ (and "/" unless encodeSlash) and writes every other UTF-8 byte as
  // "%XX" with upper-case digits.
  static QString uriEncode(const QString& text, bool encodeSlash);
  // "Host" as the HTTP layer sends it for this URL.
  static QString hostHeader(const QUrl& url);

  static constexpr qint64 kFileChunk = 4 * 1024 * 1024;
};

}  // namespace navrillo
