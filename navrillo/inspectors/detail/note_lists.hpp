// The list adapters and row delegates of the notes window: the plain notes, and the folder notes
// that hold text. Both follow their store by note id, so a typed character repaints its own row,
// a new or deleted note inserts or removes one row, a note edited to the top moves, and the views
// keep their scroll position and selection.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>
#include <functional>

#include "foundation/keyed_list_model.hpp"
#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "inspectors/notes_store.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

enum NoteRole { NoteIdRole = Qt::UserRole + 1, NoteDateRole };

class NotesListModel : public KeyedListModel<Note, QUuid> {
  Q_OBJECT
 public:
  NotesListModel(NotesStore& store, LocalizationManager& localization, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  QUuid keyOf(const Note& note) const override { return note.id; }

 private:
  void reload();
  // Another language redraws every row: the untitled note's name and the dates are its.
  void retell();
  QPointer<NotesStore> store_;
  LocalizationManager& localization_;
};

class FolderNotesListModel : public KeyedListModel<FolderNote, QUuid> {
  Q_OBJECT
 public:
  explicit FolderNotesListModel(FolderNotesStore& store, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  const FolderNote& note(int row) const { return rows()[row]; }

 protected:
  QUuid keyOf(const FolderNote& note) const override { return note.id; }

 private:
  void reload();
  QPointer<FolderNotesStore> store_;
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
