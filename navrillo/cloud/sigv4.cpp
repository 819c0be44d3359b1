/*
 * Signs a request in place: sign writes the host, date and payload-hash headers, builds the
 * canonical request from the headers as they then stand, hashes it into the string to sign, and
 * signs that with a key derived from the secret. Path and query are decoded and encoded again by
 * one rule, uriEncode, so the signed text has one spelling. sign and canonicalRequest both collect
 * headers through signedPairs, which keeps the list of signed names equal to the headers hashed. A
 * header added or changed after sign is not covered by the signature.
 */
#include "cloud/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

const QByteArray kAlgorithm = "AWS4-HMAC-SHA256";

// Qt takes the message before the key, the reverse of this helper's order; swapping them still
// compiles and gives a wrong signature.
QByteArray hmac(const QByteArray& key, const QByteArray& message) {
  return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

// Trimmed at both ends with inner runs of spaces made one, as the stores recompute it: a value
// signed with its runs kept is refused by them.
QByteArray trimmedValue(const QByteArray& value) {
  qsizetype begin = 0, end = value.size();
  while (begin < end && (value[begin] == ' ' || value[begin] == '\t')) ++begin;
  while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t')) --end;
  QByteArray out;
  out.reserve(end - begin);
  // A space is dropped when the last byte written is a space: "  a   b " gives "a b". Tabs are cut
  // at the ends but kept inside.
  for (qsizetype i = begin; i < end; ++i)
    if (value[i] != ' ' || out.isEmpty() || out.back() != ' ') out += value[i];
  return out;
}

// The headers that take part in the signature: every header on the request except an earlier
// "Authorization", which a new signature replaces.
std::vector<std::pair<QByteArray, QByteArray>> signedPairs(const QNetworkRequest& request) {
  std::vector<std::pair<QByteArray, QByteArray>> pairs;
  for (const QByteArray& name : request.rawHeaderList()) {
    const QByteArray lower = name.toLower();
    if (lower == "authorization") continue;
    pairs.emplace_back(lower, trimmedValue(request.rawHeader(name)));
  }
  // The signature format wants the headers ordered by lower-case name, so the names are lowered
  // before the sort.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

QString canonicalPath(const QUrl& url) {
  // Decoded first, so that an escape already in the URL is not encoded twice: "/b/x%20y" becomes
  // "x y" and then "x%20y" again, not "x%2520y".
  QString path = url.path(QUrl::FullyDecoded);
  if (path.isEmpty()) path = QStringLiteral("/");
  QStringList pieces = path.split(u'/');
  for (QString& piece : pieces) piece = SigV4Signer::uriEncode(piece, true);
  const QString joined = pieces.join(u'/');
  return joined.isEmpty() ? QStringLiteral("/") : joined;
}

QString canonicalQuery(const QUrl& url) {
  if (!url.hasQuery()) return {};
  std::vector<std::pair<QString, QString>> pairs;
  // Names and values are encoded before the sort because the order is that of the encoded text. A
  // parameter without a value still gets its equals sign: "?uploads" becomes "uploads=".
  for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
    pairs.emplace_back(SigV4Signer::uriEncode(name, true), SigV4Signer::uriEncode(value, true));
  std::sort(pairs.begin(), pairs.end());
  QStringList out;
  for (const auto& [name, value] : pairs) out << name + u'=' + value;
  return out.join(u'&');
}

}  // namespace

QString SigV4Signer::amzDate(const QDateTime& date) {
  return date.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

QString SigV4Signer::sha256Hex(const QByteArray& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), digest);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

std::expected<QString, QString> SigV4Signer::sha256Hex(const QString& fileAt) {
  QFile file;
  if (auto failure = NativePath::openToRead(file, fileAt)) return std::unexpected(*failure);
  // The smart pointer frees the context on the early return of a failed read as well.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
  QByteArray chunk(kFileChunk, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(chunk.data(), chunk.size());
    // A read error ends the work without a digest, so the hash of a half-read file is not taken
    // for the whole. An empty file is no error and gives the digest of zero bytes.
    if (n < 0)
      return std::unexpected(
          QStringLiteral("The file “%1” could not be read: %2").arg(fileAt, file.errorString()));
    if (n == 0) break;
    EVP_DigestUpdate(hash.get(), chunk.constData(), size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &length);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

QString SigV4Signer::uriEncode(const QString& text, bool encodeSlash) {
  // toPercentEncoding keeps exactly the unreserved set and writes upper-case hexadecimal digits.
  return QString::fromLatin1(text.toUtf8().toPercentEncoding(encodeSlash ? QByteArray() : QByteArray("/")));
}

QString SigV4Signer::hostHeader(const QUrl& url) {
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl gives an IPv6 host without brackets; they are put back so that its colons can't be read
  // as a port: "::1" with port 9000 gives "[::1]:9000".
  if (host.contains(u':')) host = u'[' + host + u']';
  const int port = url.port();
  const int standard = url.scheme() == QLatin1String("https")  ? 443
                       : url.scheme() == QLatin1String("http") ? 80
                                                               : -1;
  if (port != -1 && port != standard) host += u':' + QString::number(port);
  return host;
}

QString SigV4Signer::canonicalRequest(const QNetworkRequest& request, const QByteArray& method,
                                      const QString& payloadHash) {
  QByteArray headers, names;
  for (const auto& [name, value] : signedPairs(request)) {
    // Each header line ends in a newline and the join below adds one more, which makes the blank
    // line the format needs between headers and names.
    headers += name + ':' + value + '\n';
    if (!names.isEmpty()) names += ';';
    names += name;
  }
  const QUrl url = request.url();
  return QStringList{QString::fromLatin1(method.isEmpty() ? QByteArray("GET") : method),
                     canonicalPath(url),
                     canonicalQuery(url),
                     QString::fromUtf8(headers),
                     QString::fromLatin1(names),
                     payloadHash}
      .join(u'\n');
}

void SigV4Signer::sign(QNetworkRequest& request, const QByteArray& method, const QString& payloadHash,
                       const QDateTime& date) const {
  const QUrl url = request.url();
  if (!url.isValid() || url.host().isEmpty()) return;
  // One stamp feeds the date header, the scope and the string to sign, so they can't disagree
  // around midnight: "20240501T120309Z" gives the day "20240501".
  const QString stamp = amzDate(date);
  const QString day = stamp.left(8);
  // These three headers must be set before signedPairs runs below, or they would be missing from
  // the signature.
  request.setRawHeader("Host", hostHeader(url).toUtf8());
  request.setRawHeader("X-Amz-Date", stamp.toLatin1());
  request.setRawHeader("X-Amz-Content-Sha256", payloadHash.toLatin1());

  QByteArray names;
  for (const auto& pair : signedPairs(request)) {
    if (!names.isEmpty()) names += ';';
    names += pair.first;
  }
  const QString scope = day + u'/' + region + u'/' + service + QStringLiteral("/aws4_request");
  const QByteArray toSign = kAlgorithm + '\n' + stamp.toLatin1() + '\n' + scope.toUtf8() + '\n' +
                            sha256Hex(canonicalRequest(request, method, payloadHash).toUtf8()).toLatin1();
  // Each round's raw digest, not its hexadecimal text, is the key of the next, in the fixed order
  // day, region, service, terminator. The result is valid for that one scope.
  QByteArray key = "AWS4" + secretKey.toUtf8();
  for (const QString& part : {day, region, service, QStringLiteral("aws4_request")})
    key = hmac(key, part.toUtf8());
  const QByteArray signature = hmac(key, toSign).toHex();
  request.setRawHeader("Authorization", kAlgorithm + " Credential=" + accessKey.toUtf8() + '/' +
                                            scope.toUtf8() + ", SignedHeaders=" + names +
                                            ", Signature=" + signature);
}

}  // namespace navrillo
