// The views' one indeterminate progress indicator: a turning quarter arc over a faint ring in a
// square of `side` points, work of unknown length under way. It turns while it is shown, and stands
// still where motion is reduced: process-wide (`Motion::reduced`) or for the view that owns it
// (`reduceMotion`, the monitor panels' own switch).
#pragma once

#include <QWidget>

#include "foundation/kit/panel_widgets.hpp"

class QPainter;

namespace navrillo {

void paintBusyRing(QPainter& p, const QRectF& ring, const QColor& color, double angle);

class BusyRing : public QWidget {
  Q_OBJECT
 public:
  explicit BusyRing(int side = 14, PaletteColor color = role(&Palette::textSecondary),
                    bool reduceMotion = false, QWidget* parent = nullptr);
  bool isTurning() const { return timer_ != 0; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  PaletteColor color_;
  bool reduceMotion_;
  int timer_ = 0;
  double angle_ = 0;
};

}  // namespace navrillo
