// A popover: a Qt::Popup window holding one content view, placed against the button or tile it
// belongs to. A click outside it or Escape closes it and announces `dismissed`, which is how the
// ribbon's flags learn that the user closed it; closing it from code (`dismiss`) announces nothing,
// so the code that closed it keeps control of its own state.
#pragma once

#include <QPointer>
#include <QWidget>

namespace navrillo {

class Popover : public QWidget {
  Q_OBJECT
 public:
  // bottom: under the anchor (the ribbon's buttons); leading: beside the anchor's leading edge,
  // on its trailing side when there is no room (the tiles' detail panels).
  enum class Edge { bottom, leading };
  static constexpr int kGap = 6;

  Popover(QWidget* content, QWidget* owner);
  QWidget* content() const { return content_; }
  // Shows the popover at `anchor`, with the owner's palette and `direction`.
  void present(QWidget* anchor, Edge edge, Qt::LayoutDirection direction);
  void dismiss();
  QWidget* anchor() const { return anchor_; }

  // Where a popover of `size` goes for an anchor at `anchor` (global coordinates) on `screen`.
  static QRect placement(const QRect& anchor, QSize size, Edge edge, bool rtl, const QRect& screen);

 Q_SIGNALS:
  void dismissed();

 protected:
  void hideEvent(QHideEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* content_;
  QPointer<QWidget> anchor_;
  bool closingFromCode_ = false;
};

}  // namespace navrillo
