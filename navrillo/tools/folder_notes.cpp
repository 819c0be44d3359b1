/*
 * Holds the notes of all folders in one list, loaded at construction, and writes the whole list
 * back after a change. Each change first checks whether the file was replaced, so that it edits
 * the current list, then restarts the delayed save. A due save hands a snapshot to a one-thread
 * pool, where its sequence number decides whether it may still be written. The list and the
 * tickets have no lock; only the writer is shared with the pool.
 */
#include "tools/folder_notes.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextBoundaryFinder>
#include <cmath>

#include "foundation/data_generation.hpp"

namespace navrillo {
namespace {

// A QPointer clears itself when its object is destroyed, so shared() then returns null instead of
// a dangling pointer. The store constructed last is the one remembered.
QPointer<FolderNotesStore>& latest() {
  static QPointer<FolderNotesStore> store;
  return store;
}

// Makes the path absolute and drops "..", "." and a trailing slash, so "/a/b/../c/" is stored and
// compared as "/a/c". Symbolic links are not resolved.
QString standardized(const QString& folder) {
  return QDir::cleanPath(QDir(folder).absolutePath());
}

// Folder paths match under canonical equivalence (composed and decomposed spellings are one name).
bool samePath(const QString& a, const QString& b) {
  return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

double clamp01(double v) {
  // NaN needs its own case: comparisons with it are false, so std::clamp would hand it back.
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

}  // namespace

QColor FolderNote::color(qint64 index, const Palette& palette) {
  // The second remainder brings a negative index into range: -1 stays -1, becomes 4 and picks the
  // default colour.
  const qint64 r = ((index % 5) + 5) % 5;
  switch (r) {
    case 0:
      return palette.disk;
    case 1:
      return palette.network;
    case 2:
      return palette.cpu;
    case 3:
      return palette.memory;
    default:
      return palette.danger;
  }
}

FolderNotesStore::FolderNotesStore(QString fileURL, Clock& clock, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), clock_(clock) {
  pool_.setMaxThreadCount(1);
  load();
  latest() = this;
}

void FolderNotesStore::load() {
  generation_ = DataFiles::generation();
  notes_.clear();
  QFile file(fileURL_);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    if (auto decoded = decode(bytes)) {
      for (const FolderNote& n : *decoded)
        if (!n.isEmpty()) notes_.append(n);
    } else {
      // Keep the unreadable bytes beside the file before a later save replaces it.
      const QString backup = fileURL_ + QStringLiteral(".bak");
      QFile::remove(backup);
      QFile::copy(fileURL_, backup);
    }
  }
}

bool FolderNotesStore::reloadIfReplaced() {
  if (DataFiles::generation() == generation_) return false;
  savePending_ = false;
  // The raised ticket turns timers already running into no-ops, and the wait keeps load() from
  // reading while the writer is replacing the file.
  ++saveTicket_;
  pool_.waitForDone();
  load();
  Q_EMIT notesChanged();
  return true;
}

FolderNotesStore::~FolderNotesStore() {
  flush();
}

FolderNotesStore* FolderNotesStore::shared() {
  return latest().data();
}

void FolderNotesStore::Writer::write(const QString& path, quint64 sequence, const QList<FolderNote>& notes) {
  QMutexLocker guard(&lock);
  if (sequence <= lastWritten) return;  // a newer list is on disk already
  lastWritten = sequence;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(encode(notes));
  if (file.commit()) ++writes;
}

void FolderNotesStore::scheduleSave() {
  Q_EMIT notesChanged();
  // A later change replaces the waiting save: only the newest ticket writes.
  savePending_ = true;
  // With the 400 ms delay, changes at 0 and 300 ms take tickets 1 and 2: the timer at 400 finds
  // ticket 2 and does nothing, the one at 700 saves.
  const quint64 ticket = ++saveTicket_;
  clock_.after(saveDelay_, this, [this, ticket] {
    if (ticket == saveTicket_ && savePending_) save();
  });
}

void FolderNotesStore::save() {
  savePending_ = false;
  if (reloadIfReplaced()) return;
  const quint64 sequence = ++sequence_;
  pool_.start([writer = writer_, path = fileURL_, sequence, notes = notes_] {
    writer->write(path, sequence, notes);
  });
}

void FolderNotesStore::flush() {
  reloadIfReplaced();
  if (savePending_) {
    savePending_ = false;
    ++saveTicket_;
    // Written on this thread under the newest sequence, so a queued older write that runs
    // afterwards is skipped.
    writer_->write(fileURL_, ++sequence_, notes_);
  }
  pool_.waitForDone();
}

// The pointer leads into notes_ and holds only until the list is changed or reloaded, so callers
// check for a replaced file before they call this.
FolderNote* FolderNotesStore::find(const QUuid& id) {
  for (FolderNote& n : notes_)
    if (n.id == id) return &n;
  return nullptr;
}

QList<FolderNote> FolderNotesStore::notes(const QString& folder) const {
  const QString path = standardized(folder);
  QList<FolderNote> out;
  for (const FolderNote& n : notes_)
    if (samePath(n.folderPath, path)) out.append(n);
  return out;
}

// A blank banner is listed only while it is the pending edit, so a new note can be typed into
// while other blank ones stay hidden.
QList<FolderNote> FolderNotesStore::bannerNotes(const QString& folder) const {
  QList<FolderNote> out;
  for (const FolderNote& n : notes(folder))
    if (!n.isPinnedToCanvas && (!n.isEmpty() || n.id == pendingEdit_)) out.append(n);
  return out;
}

QList<FolderNote> FolderNotesStore::stickers(const QString& folder) const {
  QList<FolderNote> out;
  for (const FolderNote& n : notes(folder))
    if (n.isPinnedToCanvas) out.append(n);
  return out;
}

std::optional<QString> FolderNotesStore::firstNote(const QString& folder) const {
  for (const FolderNote& n : notes(folder)) {
    const QString text = n.text.trimmed();
    if (text.isEmpty()) continue;
    // Counted in user-perceived characters, so a cut never splits one.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() != -1) {
      if (++count == 160) {
        const qsizetype cut = graphemes.position();
        // A text of exactly 160 characters ends at the cut and is returned whole; of 161, the
        // first 160 and the ellipsis remain.
        if (cut < text.size()) return text.left(cut) + QStringLiteral("…");
        break;
      }
    }
    return text;
  }
  return std::nullopt;
}

FolderNote FolderNotesStore::add(const QString& folder, bool pinnedToCanvas,
                                 std::optional<QPointF> position) {
  reloadIfReplaced();
  FolderNote n;
  n.id = QUuid::createUuid();
  n.folderPath = standardized(folder);
  n.modified = QDateTime::currentDateTimeUtc();
  n.isPinnedToCanvas = pinnedToCanvas;
  if (position) {
    n.relativeX = clamp01(position->x());
    n.relativeY = clamp01(position->y());
  }
  // Counts the notes of all folders before this one joins them, so the eighth note gets 7 % 5 = 2.
  n.colorIndex = notes_.size() % 5;
  notes_.append(n);
  if (!pinnedToCanvas) pendingEdit_ = n.id;
  scheduleSave();
  return n;
}

void FolderNotesStore::update(const QUuid& id, const QString& text) {
  reloadIfReplaced();
  FolderNote* n = find(id);
  if (!n) return;
  n->text = text;
  n->modified = QDateTime::currentDateTimeUtc();
  if (pendingEdit_ == id && !n->isEmpty()) pendingEdit_.reset();
  scheduleSave();
}

void FolderNotesStore::finishEditing(const QUuid& id) {
  reloadIfReplaced();
  if (pendingEdit_ == id) {
    pendingEdit_.reset();
    Q_EMIT notesChanged();
  }
  // A note left blank is deleted here, and remove() announces and saves that change.
  if (FolderNote* n = find(id); n && n->isEmpty()) remove(id);
}

void FolderNotesStore::remove(const QUuid& id) {
  reloadIfReplaced();
  notes_.removeIf([&](const FolderNote& n) { return n.id == id; });
  if (pendingEdit_ == id) pendingEdit_.reset();
  scheduleSave();
}

void FolderNotesStore::move(const QUuid& id, QPointF position) {
  reloadIfReplaced();
  FolderNote* n = find(id);
  if (!n) return;
  n->relativeX = clamp01(position.x());
  n->relativeY = clamp01(position.y());
  scheduleSave();
}

void FolderNotesStore::setPinnedToCanvas(const QUuid& id, bool pinned) {
  reloadIfReplaced();
  FolderNote* n = find(id);
  if (!n) return;
  n->isPinnedToCanvas = pinned;
  scheduleSave();
}

void FolderNotesStore::cycleColor(const QUuid& id) {
  reloadIfReplaced();
  FolderNote* n = find(id);
  if (!n) return;
  n->colorIndex = (n->colorIndex + 1) % 5;
  scheduleSave();
}

// Matches the folder itself, not the folders below it, whose notes keep their paths.
void FolderNotesStore::relocate(const QString& oldFolder, const QString& newFolder) {
  reloadIfReplaced();
  const QString from = standardized(oldFolder), to = standardized(newFolder);
  bool changed = false;
  for (FolderNote& n : notes_)
    if (samePath(n.folderPath, from)) {
      n.folderPath = to;
      changed = true;
    }
  if (changed) scheduleSave();
}

}  // namespace navrillo
