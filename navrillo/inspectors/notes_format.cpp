// The notes' file, read and written apart from the store, so it builds and is fuzzed alone.
#include "inspectors/notes_store.hpp"
#include "tools/note_records.hpp"

namespace navrillo {

QByteArray NotesStore::encode(const QList<Note>& notes) {
  QByteArray out = "[";
  for (qsizetype i = 0; i < notes.size(); ++i) {
    const Note& n = notes[i];
    // The separator goes before each record except the first, so an empty list gives "[]" and two
    // notes give one comma between them.
    if (i) out += ',';
    out += "{\"id\":" + noteJson(n.id.toString(QUuid::WithoutBraces).toUpper());
    out += ",\"text\":" + noteJson(n.text);
    out += ",\"modified\":" + noteJson(noteSeconds(n.modified)) + "}";
  }
  return out + "]";
}

std::optional<QList<Note>> NotesStore::decode(const QByteArray& bytes) {
  const auto records = noteObjects(bytes);
  if (!records) return std::nullopt;
  QList<Note> out;
  for (const QJsonObject& o : *records) {
    const QJsonValue text = o.value("text"), modified = o.value("modified");
    const std::optional<QUuid> id = noteId(o.value("id"));
    // A missing key reads as an undefined value and fails here like a wrong type, while an empty
    // text passes. On nullopt, load() sets the file aside instead of showing a partial list that
    // the next save would write over it.
    if (!id || !text.isString() || !modified.isDouble()) return std::nullopt;
    const std::optional<QDateTime> when = noteDate(modified.toDouble());
    if (!when) return std::nullopt;
    // Appending keeps the file's order, which matters because create() puts new notes first and no
    // dates are sorted here.
    out.append(Note{*id, text.toString(), *when});
  }
  return out;
}

}  // namespace navrillo
