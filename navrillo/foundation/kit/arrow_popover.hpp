// A popover: a Qt::Popup frame that holds one content widget beside the control it belongs to, its
// arrow on the control's leading or trailing edge, so that it opens away from that edge's far side.
// A click outside closes it; a popover opened from inside another one stacks above it, and closing
// the upper one leaves the lower one open. The content takes the anchor's palette and the direction
// the caller gives.
#pragma once

#include <QFrame>
#include <QPainterPath>
#include <QPointer>
#include <functional>

namespace navrillo {

class ArrowPopover : public QFrame {
  Q_OBJECT
 public:
  // The edge of the anchor the arrow points at: the popover lies beyond it.
  enum class ArrowEdge { leading, trailing };
  static constexpr int kArrow = 8;

  struct Placement {
    QRect frame;       // global, arrow included
    QPointF arrowTip;  // global
    bool arrowOnLeft;  // the arrow sits on the frame's left side
  };
  // Beside `anchor` (global) on the screen's side that `edge` and `rtl` name (the other side when
  // only that one has room), centred on the anchor vertically and kept inside `screen`.
  static Placement place(QRect anchor, QSize content, ArrowEdge edge, bool rtl, QRect screen);

  // Shows `content` (the popover takes it) beside `anchor`; `onDismiss` runs once when it closes.
  static ArrowPopover* open(QWidget* anchor, QWidget* content, ArrowEdge edge, Qt::LayoutDirection direction,
                            std::function<void()> onDismiss = {});
  // The same beside `anchor`, a rectangle in global coordinates (a click as a 1 by 1 rectangle);
  // `owner` lends its palette and screen and owns the popover.
  static ArrowPopover* open(QWidget* owner, QRect anchor, QWidget* content, ArrowEdge edge,
                            Qt::LayoutDirection direction, std::function<void()> onDismiss = {});
  QWidget* content() const { return content_; }
  const Placement& placement() const { return placement_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  ArrowPopover(QWidget* content, QWidget* parent);
  // The body beside the arrow strip, and the body with its arrow, in the popover's coordinates.
  QRectF bodyRect() const;
  QPainterPath shape() const;
  QPointer<QWidget> content_;
  Placement placement_{};
  std::function<void()> onDismiss_;
};

}  // namespace navrillo
