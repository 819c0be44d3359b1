// A one-line strip that scrolls its content sideways without scroll bars (the tab row, the path
// strip): the owner lays its children out along the content from the leading edge and places them
// through place(), and the wheel or a trackpad moves the content. Content narrower than the strip
// does not scroll.
#pragma once

#include <QRectF>
#include <QWidget>

namespace navrillo {

class ScrollStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ScrollStrip(QWidget* parent = nullptr);

  double contentWidth() const { return contentWidth_; }
  void setContentWidth(double width);
  double offset() const { return offset_; }
  // Kept within 0 and maxOffset().
  void setOffset(double offset);
  double maxOffset() const;
  void scrollToEnd() { setOffset(maxOffset()); }
  // A rectangle of the content (x from the leading edge) in the strip's own coordinates, mirrored
  // in a right-to-left layout.
  QRectF place(const QRectF& content) const;

 Q_SIGNALS:
  // The offset or the strip's width changed: the owner places its children again.
  void scrolled();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double contentWidth_ = 0;
  double offset_ = 0;
};

}  // namespace navrillo
