// A small indeterminate progress ring: a three-quarter arc in the tertiary text colour, turning
// while it is shown unless `turns()` says otherwise (a view that honours reduced motion).
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace navrillo {

class BusyRing : public QWidget {
  Q_OBJECT
 public:
  explicit BusyRing(int side = 16, QWidget* parent = nullptr);
  bool isTurning() const { return timer_.isActive(); }

 protected:
  virtual bool turns() const { return true; }
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  QBasicTimer timer_;
  double angle_ = 0;
};

}  // namespace navrillo
