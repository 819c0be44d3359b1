// The push buttons and the switch of the tool windows and sheets, painted in the environment
// palette: a bordered button (a quiet fill and a hairline), a prominent one (filled with the accent)
// and a plain one (text only), each in the four control sizes, with an optional symbol or busy ring
// before the title; and a small on/off switch tinted with the accent.
#pragma once

#include <QAbstractButton>
#include <functional>
#include <optional>

#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/panel_widgets.hpp"

namespace navrillo {

class SheetButton : public Hoverable<QAbstractButton> {
  Q_OBJECT
 public:
  enum class Style { bordered, prominent, plain };
  enum class Size { mini, small, regular, large };
  SheetButton(const QString& title, Style style, Size size, std::function<void()> action = {},
              QWidget* parent = nullptr);

  Style style() const { return style_; }
  void setStyle(Style style);
  // A symbol drawn before the title (none when empty).
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  // A turning ring in place of the symbol while busy.
  bool isBusy() const { return busy_; }
  void setBusy(bool busy);
  // The title's colour for the plain style (textSecondary when not set); a destructive button
  // draws its title in the danger colour whatever its style.
  void setTitleColor(PaletteColor color);
  void setDestructive(bool destructive);
  bool isDestructive() const { return destructive_; }
  void setMinimumTitleWidth(double width);
  // The title's size in place of the control size's own.
  void setTitleSize(double size);
  QFont titleFont() const;
  QColor titleColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  Style style_;
  Size size_;
  QString symbol_;
  bool busy_ = false;
  bool destructive_ = false;
  PaletteColor titleColor_;
  double minTitleWidth_ = 0;
  std::optional<double> titleSize_;
  int timer_ = 0;
  double angle_ = 0;
};

// An on/off switch without a label, 26 by 15: a capsule track in the accent while on, the knob at
// the trailing end while on (mirrored right to left).
class SheetSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SheetSwitch(QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  // Where the knob sits for the current state.
  QRectF knobRect() const;
  QSize sizeHint() const override { return {26, 15}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace navrillo
