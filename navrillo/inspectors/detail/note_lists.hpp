// The list adapters and row delegates of the notes window: the plain notes, and the folder notes
// that hold text. Both follow their store by note id, so a typed character repaints its own row
// and a new or deleted note inserts or removes one row, and the views keep their scroll position.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>
#include <functional>

#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "inspectors/notes_store.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

enum NoteRole { NoteIdRole = Qt::UserRole + 1, NoteDateRole };

// Keeps a list model's rows equal to `next` by id: equal ids repaint, one run inserted or removed
// is inserted or removed, anything else resets the model.
class IdListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(ids_.size());
  }

 protected:
  // Calls `replace` (which swaps the rows the model reads) inside the matching begin/end calls.
  void follow(const QList<QUuid>& next, const std::function<void()>& replace);
  QList<QUuid> ids_;
};

class NotesListModel : public IdListModel {
  Q_OBJECT
 public:
  NotesListModel(NotesStore& store, LocalizationManager& localization, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  int rowOf(const QUuid& id) const { return int(ids_.indexOf(id)); }

 private:
  void reload();
  QPointer<NotesStore> store_;
  LocalizationManager& localization_;
  QList<Note> rows_;
};

class FolderNotesListModel : public IdListModel {
  Q_OBJECT
 public:
  explicit FolderNotesListModel(FolderNotesStore& store, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  const FolderNote& note(int row) const { return rows_[row]; }

 private:
  void reload();
  QPointer<FolderNotesStore> store_;
  QList<FolderNote> rows_;
};

// One plain note's row: its title (or "Untitled note") over its date, on the accent when selected.
class NoteRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  NoteRowDelegate(std::function<std::optional<QUuid>()> selected, QObject* parent = nullptr);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::function<std::optional<QUuid>()> selected_;
};

// Where a folder note's row draws its parts, for a row rectangle.
struct FolderNoteRowLayout {
  QRectF colorBar, folderSymbol, name, pin, text, parentPath, chevron;
};

class FolderNoteRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static FolderNoteRowLayout rowLayout(const QRectF& rect, const FolderNote& note, bool rtl);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace navrillo
