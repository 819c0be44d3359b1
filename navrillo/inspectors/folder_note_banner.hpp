// The notes of the folder a pane shows, as a stack of coloured rows above its file list. A row
// shows its note's text and edits it in place (every keystroke goes to the store, which saves it
// later), sticks the note to the pane's canvas or deletes it. A note just created for this folder
// opens for editing, with the keyboard focus, as soon as the banner shows it.
#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "foundation/localization.hpp"
#include "inspectors/detail/note_editor.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

class FolderNoteBanner : public QWidget {
  Q_OBJECT
 public:
  struct Row {
    QUuid id;
    QRectF frame, symbol, text, edit, stick, remove;
  };
  struct Layout {
    QList<Row> rows;
    double height = 0;  // nothing at all without notes: no padding either
  };

  FolderNoteBanner(QString folder, FolderNotesStore& folderNotes, LocalizationManager& localization,
                   QWidget* parent = nullptr);

  Layout placement() const { return placementFor(width()); }
  Layout placementFor(int width) const;
  QString folder() const { return folder_; }
  const std::optional<QUuid>& editing() const { return editing_; }
  const std::optional<QUuid>& focusedNote() const { return focusedNote_; }
  const QString& draft() const { return draft_; }
  NoteTextEditor* editor() const { return editor_; }
  // The help text the pointer gets at `pos` (the stick button's), or empty.
  QString helpText(QPointF pos) const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;

 private:
  enum class Button { edit, stick, remove };
  struct Hit {
    QUuid id;
    Button button;
    bool operator==(const Hit&) const = default;
  };
  std::optional<Hit> hitTest(QPointF pos) const;
  QList<FolderNote> shownNotes() const;
  void storeChanged();
  void adoptPendingNote();
  void beginEditing(const QUuid& id);
  void endEditing();
  void place();

  QString folder_;
  QPointer<FolderNotesStore> folderNotes_;
  LocalizationManager& localization_;
  std::optional<QUuid> editing_;
  std::optional<QUuid> focusedNote_;
  QString draft_;
  std::optional<QUuid> seenPending_;
  std::optional<Hit> pressed_;
  NoteTextEditor* editor_;
};

}  // namespace navrillo
