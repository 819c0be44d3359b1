// The folder notes' file, read and written apart from the store, so it builds and is fuzzed alone.
#include <cmath>

#include "tools/folder_notes.hpp"
#include "tools/note_records.hpp"

namespace navrillo {

// The text is built by hand because QJsonObject would sort the keys by name. Ids are written in
// capitals without braces, and an empty list becomes "[]".
QByteArray FolderNotesStore::encode(const QList<FolderNote>& notes) {
  QByteArray out = "[";
  for (qsizetype i = 0; i < notes.size(); ++i) {
    const FolderNote& n = notes[i];
    if (i) out += ',';
    out += "{\"id\":" + noteJson(n.id.toString(QUuid::WithoutBraces).toUpper());
    out += ",\"folderPath\":" + noteJson(n.folderPath);
    out += ",\"text\":" + noteJson(n.text);
    out += ",\"modified\":" + noteJson(noteSeconds(n.modified));
    out += ",\"isPinnedToCanvas\":" + noteJson(n.isPinnedToCanvas);
    out += ",\"relativeX\":" + noteJson(n.relativeX);
    out += ",\"relativeY\":" + noteJson(n.relativeY);
    out += ",\"colorIndex\":" + noteJson(qint64(n.colorIndex)) + "}";
  }
  return out + "]";
}

// All or nothing: one bad record rejects the whole list, and load() then starts without notes and
// keeps a copy of the file. Skipping just that record would let the next save erase it unnoticed.
std::optional<QList<FolderNote>> FolderNotesStore::decode(const QByteArray& bytes) {
  const auto records = noteObjects(bytes);
  if (!records) return std::nullopt;
  QList<FolderNote> out;
  for (const QJsonObject& o : *records) {
    const QJsonValue folder = o.value("folderPath"), text = o.value("text"), modified = o.value("modified"),
                     pinned = o.value("isPinnedToCanvas"), x = o.value("relativeX"), y = o.value("relativeY"),
                     color = o.value("colorIndex");
    const std::optional<QUuid> id = noteId(o.value("id"));
    // A missing key yields an undefined value, which fails its type check, so each field is
    // required.
    if (!id || !folder.isString() || !text.isString() || !modified.isDouble() || !pinned.isBool() ||
        !x.isDouble() || !y.isDouble() || !color.isDouble())
      return std::nullopt;
    // A colour is a whole number; one past what 53 bits hold exactly is no colour a note was given.
    const double c = color.toDouble();
    const std::optional<QDateTime> when = noteDate(modified.toDouble());
    // 2.5 differs from its floor and is refused; 1e17 equals its floor and falls to the size
    // check, which also keeps the cast to qint64 in range. Negative whole numbers pass, and
    // color() wraps them.
    if (c != std::floor(c) || std::abs(c) > 9007199254740992.0 || !when) return std::nullopt;
    FolderNote n;
    n.id = *id;
    n.folderPath = folder.toString();
    n.text = text.toString();
    n.modified = *when;
    n.isPinnedToCanvas = pinned.toBool();
    n.relativeX = x.toDouble();
    n.relativeY = y.toDouble();
    n.colorIndex = qint64(c);
    out.append(n);
  }
  return out;
}

}  // namespace navrillo
