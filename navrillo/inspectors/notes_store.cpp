#include "inspectors/notes_store.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "foundation/data_generation.hpp"

namespace navrillo {
namespace {

bool isHorizontalSpace(QChar c) {
  return c == u'\t' || c.category() == QChar::Separator_Space;
}

}  // namespace

Note Note::make() {
  return Note{QUuid::createUuid(), QString(), QDateTime::currentDateTimeUtc()};
}

QString Note::title() const {
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    qsizetype from = 0, to = line.size();
    while (from < to && isHorizontalSpace(line[from])) ++from;
    while (to > from && isHorizontalSpace(line[to - 1])) --to;
    return line.mid(from, to - from);
  }
  return QString();
}

NotesStore::NotesStore(QString fileURL, Clock& clock, QObject* parent)
    : QObject(parent), fileURL_(std::move(fileURL)), clock_(clock) {
  load();
}

NotesStore::~NotesStore() {
  flush();
}

void NotesStore::load() {
  generation_ = DataFiles::generation();
  notes_.clear();
  state_ = FileState::fine;
  backupPath_.clear();
  const QFileInfo info(fileURL_);
  if (!info.exists() && !info.isSymLink()) return;
  QFile file(fileURL_);
  if (file.open(QIODevice::ReadOnly)) {
    if (auto decoded = decode(file.readAll())) {
      notes_ = *decoded;
      return;
    }
  }
  // Found but unreadable: its notes may still be recoverable by hand, so it is kept before the
  // first save writes the new list over it.
  state_ = FileState::withheld;
  keepUnreadableFile();
}

bool NotesStore::keepUnreadableFile() {
  if (state_ != FileState::withheld) return true;
  // An earlier copy is never replaced: it may hold the notes of an earlier accident.
  QString target = fileURL_ + QStringLiteral(".bak");
  for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
    target = fileURL_ + QStringLiteral(".%1.bak").arg(n);
  if (!QFile::copy(fileURL_, target)) return false;
  state_ = FileState::keptAside;
  backupPath_ = target;
  Q_EMIT fileStateChanged(state_);
  return true;
}

bool NotesStore::reloadIfReplaced() {
  if (DataFiles::generation() == generation_) return false;
  // A restore replaced the file: what was pending belongs to the notes it replaced.
  pending_ = false;
  ++ticket_;
  const FileState before = state_;
  load();
  Q_EMIT notesChanged();
  if (state_ != before) Q_EMIT fileStateChanged(state_);
  return true;
}

void NotesStore::update(const QUuid& id, const QString& text) {
  reloadIfReplaced();
  for (Note& n : notes_) {
    if (n.id != id) continue;
    n.text = text;
    n.modified = QDateTime::currentDateTimeUtc();
    persistSoon();
    return;
  }
}

Note NotesStore::create() {
  reloadIfReplaced();
  const Note note = Note::make();
  notes_.prepend(note);
  persistSoon();
  return note;
}

void NotesStore::remove(const QUuid& id) {
  reloadIfReplaced();
  if (notes_.removeIf([&](const Note& n) { return n.id == id; }) > 0) persistSoon();
}

void NotesStore::persistSoon() {
  Q_EMIT notesChanged();
  pending_ = true;
  const quint64 ticket = ++ticket_;
  clock_.after(kSaveDelayMs, this, [this, ticket] {
    if (ticket == ticket_) save();
  });
}

void NotesStore::flush() {
  if (pending_) save();
}

void NotesStore::save() {
  if (reloadIfReplaced()) return;
  // Stays pending while the unreadable file cannot be kept: the next change or flush tries again.
  if (!keepUnreadableFile()) return;
  pending_ = false;
  // A failed write is not retried on its own; the next change writes the whole list again.
  QDir().mkpath(QFileInfo(fileURL_).absolutePath());
  QSaveFile file(fileURL_);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(encode(notes_));
  file.commit();
}

}  // namespace navrillo
