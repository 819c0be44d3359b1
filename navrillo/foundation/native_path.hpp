// File names on Linux are bytes, not text. Navrillo keeps every local path as a QString in which
// each byte that is not part of valid UTF-8 stands as the lone low surrogate U+DC80 + (byte - 0x80)
// (valid UTF-8 never yields a lone surrogate, so the mapping is one to one): two paths are equal
// exactly when their bytes are, and `encode` gives back the very bytes `readdir` returned. Paths
// reach the system only through `encode`; QFile::encodeName and QFileInfo would turn an escaped
// byte into another name. Only what is shown to a person goes through `display`.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace navrillo {

struct NativePath {
  // The path of these bytes; never loses a byte.
  static QString decode(QByteArrayView bytes);
  // The bytes of a path made by `decode` (or typed as text, which then is its UTF-8).
  static QByteArray encode(QStringView path);
  // The text for people: every escaped byte as U+FFFD.
  static QString display(QStringView path);
  // Whether the path holds bytes that are not UTF-8.
  static bool hasEscapes(QStringView path);
  // Opens `file` on the file at these bytes (QFile alone would encode the name lossily); false with
  // errno set when the system refuses.
  static bool open(QFile& file, const QString& path, QIODevice::OpenMode mode = QIODevice::ReadOnly);
  // Opens `file` for reading; when that fails, the sentence "The file “name” could not be opened:"
  // with the system's cause.
  static std::optional<QString> openToRead(QFile& file, const QString& path);
  // Opens `file` for reading only when a regular file is at these bytes, checked on the opened
  // descriptor: a pipe, socket or device is never waited on (the open does not block), and
  // `followLinks` false refuses a link. False with errno set otherwise (EINVAL: not a regular file).
  static bool openRegular(QFile& file, const QString& path, bool followLinks = true);
  // Whether something is at these bytes, links followed (`followLinks` false: the link itself).
  static bool exists(const QString& path, bool followLinks = true);
  // The file URL of a path with every byte kept (bytes that are not UTF-8 percent-encoded), what a
  // text/uri-list carries between applications.
  static QUrl fileUrl(const QString& path);
  // The path of a local file URL, byte for byte; none for any other URL.
  static std::optional<QString> fromFileUrl(const QUrl& url);
};

}  // namespace navrillo
