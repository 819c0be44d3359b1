// The views' bare icon buttons: one bundled symbol in a fixed frame whose whole rectangle takes the
// clicks, drawn in a palette colour (the tertiary text colour while disabled), with an optional
// tinted backing while the button stands for a choice that is on. The same tones colour the
// shell's plain text rows.
#pragma once

#include <QAbstractButton>
#include <QSizeF>

#include "foundation/kit/paint.hpp"

namespace navrillo {

enum class Tone { primary, secondary, tertiary, accent };
QColor toneColor(const Palette& palette, Tone tone);

class SymbolButton : public QAbstractButton {
  Q_OBJECT
 public:
  using Tone = navrillo::Tone;
  SymbolButton(const QString& symbol, QSizeF frame, double symbolSize, Tone tone, QWidget* parent = nullptr);

  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  Tone tone() const { return tone_; }
  void setTone(Tone tone);
  // An accent backing at 0.16 in a rounded rectangle of radius 5 (an active filter).
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on);
  // A button for an on/off choice: checkable and checked while on, so assistive technology reads
  // the state. A click leaves the state to the model the button shows, which sets it here again.
  void setOn(bool on);
  // The help text in the kit's tooltip bubble, also read out as the button's name.
  void setHelp(const QString& help);
  QString help() const { return help_; }
  // The colour the symbol is drawn in.
  QColor foreground(const Palette& palette) const;
  // Drawn mirrored in a right-to-left layout ("chevron.backward" points right there).
  static bool isDirectional(const QString& symbol);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void nextCheckState() override {}

 private:
  QString symbol_;
  QSizeF frame_;
  double symbolSize_;
  Tone tone_;
  bool highlighted_ = false;
  QString help_;
};

}  // namespace navrillo
