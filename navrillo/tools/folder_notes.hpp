// Notes attached to folders (banners above the file list, or stickers on the pane's canvas), kept in
// "folder-notes.json" of the module's data folder. Saves wait 400 ms after the last change and go
// through one serial writer with sequence numbers, so an older list never lands after a newer one;
// a pending save is written at once on `flush` and when the store is released.
#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <memory>
#include <optional>

#include "foundation/clock.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

struct FolderNote {
  QUuid id;
  QString folderPath;
  QString text;
  QDateTime modified;
  bool isPinnedToCanvas = false;
  double relativeX = 0.5;
  double relativeY = 0.3;
  qint64 colorIndex = 0;

  bool isEmpty() const { return text.trimmed().isEmpty(); }
  static QColor color(qint64 index, const Palette& palette);
  bool operator==(const FolderNote&) const = default;
};

class FolderNotesStore : public QObject {
  Q_OBJECT
 public:
  // `fileURL` is NavrilloStorage::file("folder-notes.json"); `clock` times the debounced save.
  explicit FolderNotesStore(QString fileURL, Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~FolderNotesStore() override;
  static FolderNotesStore* shared();

  const QList<FolderNote>& notes() const { return notes_; }
  QList<FolderNote> notes(const QString& folder) const;
  QList<FolderNote> bannerNotes(const QString& folder) const;
  QList<FolderNote> stickers(const QString& folder) const;
  std::optional<QString> firstNote(const QString& folder) const;
  const std::optional<QUuid>& pendingEditNoteID() const { return pendingEdit_; }
  QString fileURL() const { return fileURL_; }

  FolderNote add(const QString& folder, bool pinnedToCanvas = false,
                 std::optional<QPointF> position = std::nullopt);
  void update(const QUuid& id, const QString& text);
  void finishEditing(const QUuid& id);
  void remove(const QUuid& id);
  void move(const QUuid& id, QPointF position);
  void setPinnedToCanvas(const QUuid& id, bool pinned);
  void cycleColor(const QUuid& id);
  void relocate(const QString& oldFolder, const QString& newFolder);

  // Writes a pending save now and waits for every write begun (the host's reset calls it).
  void flush();
  // The file's bytes for a list (compact JSON, keys in their fixed order); and the reader.
  static QByteArray encode(const QList<FolderNote>& notes);
  static std::optional<QList<FolderNote>> decode(const QByteArray& bytes);
  // Test seams: the delay before a save, and how many writes have reached the disk.
  void setSaveDelay(int ms) { saveDelay_ = ms; }
  int writeCount() const { return writer_->writes.load(); }

 Q_SIGNALS:
  void notesChanged();

 private:
  struct Writer {
    QMutex lock;
    quint64 lastWritten = 0;
    std::atomic<int> writes{0};
    void write(const QString& path, quint64 sequence, const QList<FolderNote>& notes);
  };
  void scheduleSave();
  void save();
  FolderNote* find(const QUuid& id);
  void load();
  // After a backup restore replaced the file: drop what was pending and read the restored notes,
  // so no save puts the old list back. True when it reloaded.
  bool reloadIfReplaced();

  QString fileURL_;
  QList<FolderNote> notes_;
  std::optional<QUuid> pendingEdit_;
  Clock& clock_;
  int saveDelay_ = 400;
  bool savePending_ = false;
  quint64 saveTicket_ = 0;
  quint64 sequence_ = 0;
  quint64 generation_ = 0;
  std::shared_ptr<Writer> writer_ = std::make_shared<Writer>();
  QThreadPool pool_;
};

}  // namespace navrillo
