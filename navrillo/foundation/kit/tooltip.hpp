// Hover tooltips in the kit's own themed bubble, shown after the pointer has rested on a view for
// 380 ms of the injected clock, and right-click catchers that run an action on a right click and let
// every other mouse event reach the content. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/clock.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

enum class TooltipEdge { top, leading, bottom, trailing };

struct ScreenArea {
  QRect frame;
  QRect visible;  // the frame without panels and docks
};

// Where the bubble of `size` goes for a pointer at `pointer` (global coordinates, y down): beside the
// pointer on `edge` (leading is left and trailing right in every layout direction), then kept 4 units
// inside the visible frame of the screen under the pointer, else of `fallback`, else left as it is.
QPoint bubbleOrigin(TooltipEdge edge, QSize size, QPoint pointer, const QList<ScreenArea>& screens,
                    std::optional<ScreenArea> fallback);

// The bubble: at most two lines at most 260 units wide, on a raised rounded card with a soft shadow.
class TooltipBubble : public QWidget {
  Q_OBJECT
 public:
  explicit TooltipBubble(QWidget* parent = nullptr);
  void setContent(const QString& text, const Palette& palette);
  QString text() const { return text_; }
  // The lines as drawn: wrapped at 260 units, the second cut at its tail when more would follow.
  QStringList lines() const;
  // The card inside the 6-unit margin that leaves room for the shadow.
  QRectF cardRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  Palette palette_ = Palette::dark();
};

// The one floating panel every tooltip shares; the token of the tooltip showing owns it.
class TooltipPresenter {
 public:
  static TooltipPresenter& shared();
  void show(const QUuid& token, const QString& text, const Palette& palette, TooltipEdge edge);
  // Hides the panel only when `token` owns it, so one view's exit never hides another's bubble.
  void hide(const QUuid& token);
  std::optional<QUuid> owner() const { return owner_; }
  QWidget* panel() const { return panel_; }
  TooltipBubble* bubble() const { return bubble_; }
  bool isShowing() const { return panel_ && panel_->isVisible(); }
  // Where the pointer is; tests place it themselves.
  void setPointerSource(std::function<QPoint()> source) { pointer_ = std::move(source); }

 private:
  TooltipPresenter();
  std::optional<QUuid> owner_;
  QPointer<QWidget> panel_;
  QPointer<TooltipBubble> bubble_;
  std::function<QPoint()> pointer_;
};

class Tooltip : public QObject {
  Q_OBJECT
 public:
  static constexpr int delayMs = 380;
  Tooltip(QWidget* view, const QString& text, TooltipEdge edge, Clock& clock);
  ~Tooltip() override;
  QString text() const { return text_; }
  void setText(const QString& text);
  TooltipEdge edge() const { return edge_; }
  void setEdge(TooltipEdge edge) { edge_ = edge; }
  bool isHovering() const { return hovering_; }
  QUuid token() const { return token_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void hover(bool inside);
  QPointer<QWidget> view_;
  QString text_;
  TooltipEdge edge_;
  Clock& clock_;
  bool hovering_ = false;
  quint64 entered_ = 0;  // counts entries, so a wait begun by an earlier entry shows nothing
  QUuid token_ = QUuid::createUuid();
};

// Attaches (or updates) the tooltip of `view`.
Tooltip* tooltip(QWidget* view, const QString& text, TooltipEdge edge = TooltipEdge::bottom,
                 Clock& clock = Clock::system());

// A right click on `view` (or on anything inside it without a catcher of its own) runs the action;
// the innermost catcher under the pointer wins, a catcher without an action swallows the click, and
// no context menu opens over a catcher. Control with the left button is a selection click on this
// platform, not a right click, so it reaches the content like every other event.
class RightClickCatcher : public QObject {
  Q_OBJECT
 public:
  RightClickCatcher(QWidget* view, std::function<void()> action);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  bool hasAction() const { return bool(action_); }
  void run() const {
    if (action_) action_();
  }
  static RightClickCatcher* of(const QWidget* view);

 private:
  std::function<void()> action_;
};

RightClickCatcher* onRightClick(QWidget* view, std::function<void()> action);

}  // namespace navrillo
