// The three handles of the browser layout: ResizeHandle changes a width (the sidebar's, the side
// preview's), VerticalResizeHandle a height (the bottom preview's), SplitHandle the share of the
// left pane. Each draws a thin line, shows a resize cursor and a highlight under the pointer, and
// turns a drag into a new value of a bound number within fixed limits. The handles store nothing;
// the owner's binding decides where a value lives (the three bindings over Defaults below persist).
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>

#include "foundation/defaults.hpp"

namespace navrillo {

// A number owned elsewhere: read it, write it.
struct Binding {
  std::function<double()> get;
  std::function<void(double)> set;
  // Over the settings: writes are clamped by the setter and reads replace an out-of-range value.
  static Binding sidebarWidth(Defaults defaults);
  static Binding previewWidth(Defaults defaults);
  static Binding previewHeight(Defaults defaults);
};

// What the handles share: hover, the 10-point drag threshold and the translation of each move.
class HandleBase : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kDragThreshold = 10;
  bool isHovering() const { return hovering_; }
  bool isDragging() const { return dragging_; }

 protected:
  HandleBase(Qt::CursorShape cursor, QWidget* parent);
  // One reported change of a drag: the movement since the last one, in points, x growing towards
  // the trailing edge (to the left in a right-to-left layout), y growing downwards.
  virtual void dragged(QPointF translation) = 0;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool hovering_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  QPointF pressAt_;
  QPointF lastAt_;
};

class ResizeHandle : public HandleBase {
  Q_OBJECT
 public:
  static constexpr double kWidth = 5;
  // `invert`: the handle stands on the leading side of what it resizes.
  ResizeHandle(Binding width, double minimum, double maximum, bool invert, QWidget* parent = nullptr);
  bool inverts() const { return invert_; }
  void setInvert(bool invert) { invert_ = invert; }
  struct Geometry {
    QRectF line;
    QColor color;
  };
  Geometry placement() const;
  QSize sizeHint() const override { return {int(kWidth), 40}; }

 protected:
  void dragged(QPointF translation) override;
  void paintEvent(QPaintEvent*) override;

 private:
  Binding width_;
  double minimum_, maximum_;
  bool invert_;
};

class VerticalResizeHandle : public HandleBase {
  Q_OBJECT
 public:
  static constexpr double kHeight = 7;
  VerticalResizeHandle(Binding height, double minimum, double maximum, QWidget* parent = nullptr);
  struct Geometry {
    QRectF strip, capsule;
    QColor stripColor, capsuleColor;
  };
  Geometry placement() const;
  QSize sizeHint() const override { return {80, int(kHeight)}; }

 protected:
  void dragged(QPointF translation) override;
  void paintEvent(QPaintEvent*) override;

 private:
  Binding height_;
  double minimum_, maximum_;
};

class SplitHandle : public HandleBase {
  Q_OBJECT
 public:
  static constexpr double kMinimum = 0.2, kMaximum = 0.8;
  // `fraction`: the left pane's share of `totalWidth`, the panes' common width.
  explicit SplitHandle(Binding fraction, QWidget* parent = nullptr);
  void setTotalWidth(double width) { totalWidth_ = width; }
  double totalWidth() const { return totalWidth_; }
  struct Geometry {
    QRectF frame, line;
    QColor background, lineColor;
  };
  Geometry placement() const;
  QSize sizeHint() const override { return {6, 40}; }

 protected:
  void dragged(QPointF translation) override;
  void paintEvent(QPaintEvent*) override;

 private:
  Binding fraction_;
  double totalWidth_ = 0;
};

}  // namespace navrillo
