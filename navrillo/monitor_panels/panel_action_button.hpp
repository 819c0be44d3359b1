// The filled command button of a panel's header: a bold symbol (or, while busy, a small spinner)
// and a semibold title in the on-accent colour, on a rounded fill chosen by its tone. A busy button
// is disabled.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace navrillo {

class PanelActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Tone { neutral, danger, positive };
  PanelActionButton(QString symbol, const QString& title, Tone tone, bool isBusy,
                    std::function<void()> action, QWidget* parent = nullptr);
  QString symbol() const { return symbol_; }
  Tone tone() const { return tone_; }
  bool isBusy() const { return busy_; }
  QColor fillColor() const;

  struct Geometry {
    QRectF icon;  // the symbol, or the spinner's 12-point frame
    QRectF title;
  };
  Geometry placement() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  Tone tone_;
  bool busy_;
};

}  // namespace navrillo
