// The notes tool: a panel of fixed size with a header, two tabs and their content. The first tab
// edits the plain notes in a list beside an editor; the second lists every folder note with text
// and opens its folder as a peek panel or in the active pane. The header and the tab bar are drawn
// from `layout()`; the lists are item views over the stores.
#pragma once

#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "inspectors/detail/note_lists.hpp"
#include "inspectors/notes_store.hpp"
#include "tools/folder_notes.hpp"
#include "tools/peek.hpp"

namespace navrillo {

class NotesEmptyState;

class NotesWindow : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { notes, folders };
  static constexpr QSize kSize{620, 480};

  struct Layout {
    QRectF header, icon, title, count;
    QRectF newNote, deleteNote, close;  // empty when not shown
    QRectF tabBar;
    std::array<QRectF, 2> tabs;
    QRectF notice;  // what became of an unreadable notes file; empty when there is nothing to say
    QRectF content;
  };

  NotesWindow(NotesStore& notes, FolderNotesStore& folderNotes, LocalizationManager& localization,
              AppState& appState, PeekController& peek, QWidget* parent = nullptr);

  Layout placement() const;
  Tab tab() const { return tab_; }
  const std::optional<QUuid>& selectedId() const { return selectedId_; }
  const QString& draft() const { return draft_; }
  QString countText() const;
  QString noticeText() const;
  bool canDelete() const { return selectedId_.has_value(); }
  bool showsEditor() const;
  bool showsFolderNotes() const;
  QListView* noteList() const { return noteList_; }
  QListView* folderList() const { return folderList_; }
  QPlainTextEdit* editor() const { return editor_; }
  // The delete confirmation while it shows.
  QMessageBox* confirmation() const { return confirmation_; }
  // The context menu of a folder note's row ("Open in Pane", "Delete").
  QMenu* folderNoteMenu(const QModelIndex& index);

  void select(const std::optional<QUuid>& id);
  void setTab(Tab tab);
  // Called by the Close button; the presenting popover dismisses the window.
  void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }

  QSize sizeHint() const override { return kSize; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void bind();
  void retranslate();
  void applyLook();
  void place();
  void refresh();
  void newNote();
  void askDelete();
  void deleteSelected();
  void openFolderNote(const QModelIndex& index);
  std::optional<int> hitTarget(QPointF pos) const;

  NotesStore& notes_;
  FolderNotesStore& folderNotes_;
  LocalizationManager& localization_;
  AppState& appState_;
  PeekController& peek_;
  std::function<void()> dismiss_;

  std::optional<QUuid> selectedId_;
  QString draft_;
  Tab tab_ = Tab::notes;
  bool loadingDraft_ = false;
  std::optional<int> pressed_;  // index into the header's buttons and tabs while pressed

  NotesListModel* noteModel_;
  FolderNotesListModel* folderModel_;
  QStackedWidget* pages_;
  QStackedWidget* listStack_;
  QStackedWidget* editorStack_;
  QStackedWidget* folderStack_;
  QListView* noteList_;
  QListView* folderList_;
  QPlainTextEdit* editor_;
  NotesEmptyState* listEmpty_;
  NotesEmptyState* editorPlaceholder_;
  NotesEmptyState* foldersEmpty_;
  QPointer<QMessageBox> confirmation_;
  std::optional<Palette> applied_;
};

}  // namespace navrillo
