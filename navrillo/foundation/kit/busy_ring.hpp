// A small indeterminate progress ring: a turning quarter arc over a faint ring, work of unknown
// length under way. It turns while it is shown, unless `mayTurn` (asked when it comes on screen)
// says no: a still ring where motion is reduced.
#pragma once

#include <QWidget>
#include <functional>

#include "foundation/kit/panel_widgets.hpp"

class QPainter;

namespace navrillo {

void paintBusyRing(QPainter& p, const QRectF& ring, const QColor& color, double angle);

class BusyRing : public QWidget {
  Q_OBJECT
 public:
  explicit BusyRing(int side = 14, PaletteColor color = role(&Palette::textSecondary),
                    std::function<bool()> mayTurn = {}, QWidget* parent = nullptr);
  bool isTurning() const { return timer_ != 0; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  PaletteColor color_;
  std::function<bool()> mayTurn_;
  int timer_ = 0;
  double angle_ = 0;
};

}  // namespace navrillo
