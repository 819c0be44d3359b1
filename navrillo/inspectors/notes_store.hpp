// The plain notes (texts that belong to no folder), kept in "notes.json" of the module's data
// folder as one compact JSON array, newest first. A change is written 400 ms after the last one, so
// typing writes the file once; a pending change is written when the store is flushed or released.
// A "notes.json" that cannot be read is copied aside before anything replaces it, and the store
// says so, so the user learns why the list starts empty and where the old notes went.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

#include "foundation/clock.hpp"

namespace navrillo {

struct Note {
  QUuid id;
  QString text;
  QDateTime modified;

  // A fresh random id, no text, modified now.
  static Note make();
  // The first line holding a character, trimmed of horizontal white space; may be empty.
  QString title() const;
  bool operator==(const Note&) const = default;
};

class NotesStore : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSaveDelayMs = 400;

  // What became of the file found at creation.
  enum class FileState {
    fine,       // read, or there was none
    keptAside,  // unreadable; its bytes were copied to `backupPath()` and saves go on
    withheld,   // unreadable and it could not be copied aside: saves wait so it is not replaced
  };

  // `fileURL` is NavrilloStorage::file("notes.json"); `clock` times the debounced save.
  explicit NotesStore(QString fileURL, Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~NotesStore() override;

  const QList<Note>& notes() const { return notes_; }
  QString fileURL() const { return fileURL_; }
  FileState fileState() const { return state_; }
  QString backupPath() const { return backupPath_; }
  bool hasPendingSave() const { return pending_; }

  // Sets the text and the modified time of the first note with `id` (also when the text is the
  // same); an unknown id changes nothing.
  void update(const QUuid& id, const QString& text);
  // Inserts a new empty note at the top and returns it.
  Note create();
  // Removes every note with `id`.
  void remove(const QUuid& id);
  // Writes a pending change now (the graph calls it on release and on reset).
  void flush();

  static QByteArray encode(const QList<Note>& notes);
  // Every record needs "id" (a UUID), "text" and "modified"; one bad record fails the whole file.
  static std::optional<QList<Note>> decode(const QByteArray& bytes);

 Q_SIGNALS:
  void notesChanged();
  void fileStateChanged(navrillo::NotesStore::FileState state);

 private:
  void load();
  void persistSoon();
  void save();
  // Copies the unreadable file aside once; true when the file may be replaced now.
  bool keepUnreadableFile();
  bool reloadIfReplaced();

  QString fileURL_;
  Clock& clock_;
  QList<Note> notes_;
  FileState state_ = FileState::fine;
  QString backupPath_;
  bool pending_ = false;
  quint64 ticket_ = 0;
  quint64 generation_ = 0;
};

}  // namespace navrillo
