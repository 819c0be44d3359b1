// New empty documents for the folder inspector: plain text, RTF, and Word, Excel and PowerPoint
// packages (Office Open XML), the latter written by `Zip`, a minimal writer of stored ZIP archives.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "foundation/file_system.hpp"

namespace navrillo {

struct Zip {
  struct Entry {
    QString path;
    QByteArray data;
    // Each line of `text` trimmed of spaces and tabs, joined with LF, as UTF-8.
    static Entry fromText(const QString& path, const QString& text);
  };
  // The whole archive: local headers with data, the central directory, the end record.
  static QByteArray archive(const QList<Entry>& entries);
  // Writes the archive in one piece; fails if a file is already at `path`.
  static FsResult<void> write(const QList<Entry>& entries, const QString& path);
  static quint32 crc32(const QByteArray& data);
};

struct DocumentTemplates {
  struct Kind {
    QString id;
    QString ext;
    QString labelKey;
    QString symbol;
    std::optional<QString> contentType;  // MIME type name
    bool operator==(const Kind& other) const { return id == other.id; }
  };
  // Whether some installed application opens a MIME type.
  using OpensType = std::function<bool(const QString& mimeType)>;

  static const QList<Kind>& kinds();
  static std::optional<Kind> kind(const QString& id);
  // Text and RTF always; each Office kind only when an application opens its type.
  static QList<Kind> available(const OpensType& opens = {});
  static FsResult<QString> makeDocument(const Kind& kind, const QString& folder, const QString& name);
  // The package entries of "docx", "xlsx" or "pptx" (empty for any other id).
  static QList<Zip::Entry> package(const QString& id);
  static QByteArray rtf();
  // The default check: the desktop's MIME-to-application caches and lists (XDG data and config dirs).
  static bool desktopOpens(const QString& mimeType);
};

}  // namespace navrillo
