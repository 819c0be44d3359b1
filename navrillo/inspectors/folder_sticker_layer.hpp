// The notes of a folder pinned to the pane's canvas, drawn as small coloured stickers over its file
// list. A sticker keeps its centre as fractions of the layer's size, so it keeps its relative place
// when the pane is resized; it is dragged to a new place, edited after a double-click, recoloured,
// unstuck back to the banner or deleted. Clicks between the stickers reach the list below.
#pragma once

#include <QHash>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "foundation/localization.hpp"
#include "inspectors/detail/note_editor.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

class FolderStickerLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSizeF kSize{176, 116};
  // Movement before a press becomes a drag, in points.
  static constexpr double kDragThreshold = 10;

  struct Sticker {
    QUuid id;
    QRectF frame, header, grip, color, unstick, remove, body;
  };
  struct Layout {
    QList<Sticker> stickers;  // in the store's order: a later one is drawn above
  };

  FolderStickerLayer(QString folder, FolderNotesStore& folderNotes, LocalizationManager& localization,
                     QWidget* parent = nullptr);

  // Where a sticker's centre is drawn on a canvas: the stored fractions plus any live drag, kept
  // inside the canvas (on a canvas smaller than a sticker, its top-left corner stays on the canvas's).
  static QPointF centre(double relativeX, double relativeY, QSizeF offset, QSizeF canvas);
  Layout placement() const;
  QString folder() const { return folder_; }
  const std::optional<QUuid>& editing() const { return editing_; }
  const QHash<QUuid, QSizeF>& dragOffset() const { return dragOffset_; }
  NoteTextEditor* editor() const { return editor_; }
  bool takesClicks() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  QString helpText(QPointF pos) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent*) override;

 private:
  enum class Part { body, color, unstick, remove };
  struct Hit {
    QUuid id;
    Part part;
  };
  std::optional<Hit> hitTest(QPointF pos) const;
  void storeChanged();
  void place();

  QString folder_;
  QPointer<FolderNotesStore> folderNotes_;
  LocalizationManager& localization_;
  std::optional<QUuid> editing_;
  QHash<QUuid, QSizeF> dragOffset_;
  // The press being followed: where it began, on what, and whether it has become a drag.
  std::optional<Hit> pressed_;
  QPointF pressPoint_;
  bool dragging_ = false;
  NoteTextEditor* editor_;
};

}  // namespace navrillo
