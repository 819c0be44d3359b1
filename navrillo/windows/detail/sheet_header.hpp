// The parts the tool sheets share: labels drawn in a palette colour (looked up each time they paint,
// so a theme change needs no rebuild), the small text buttons, and the header band (symbol, title
// with an optional second line, a flexible space and the buttons, the last one Close).
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "foundation/kit/panel_widgets.hpp"
#include "foundation/theme.hpp"

class QHBoxLayout;

namespace navrillo::sheet {

class ToneLabel : public QLabel {
 public:
  ToneLabel(const QString& text, const QFont& font, QColor Palette::*color, QWidget* parent = nullptr);
  void setColor(QColor Palette::*color);
  QColor Palette::*color() const { return color_; }
  // The text cut in the middle to the label's width (the full text stays in the tooltip).
  void setElided(bool elided);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void refit();
  QColor Palette::*color_;
  bool elided_ = false;
  QString full_;
};

QPushButton* smallButton(const QString& text, QWidget* parent = nullptr);

class SheetHeader : public QWidget {
 public:
  SheetHeader(const QString& symbol, const QString& title, bool withSubtitle, QWidget* parent = nullptr);
  ToneLabel* title() const { return title_; }
  ToneLabel* subtitle() const { return subtitle_; }
  SymbolView* symbol() const { return symbol_; }
  // Appended after the flexible space, in order.
  QPushButton* addButton(const QString& text);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  SymbolView* symbol_;
  ToneLabel* title_;
  ToneLabel* subtitle_ = nullptr;
  QHBoxLayout* row_;
};

// Qt lays a Latin text out from the left even in a right-to-left sheet: the leading edge is named
// outright for the direction.
Qt::Alignment leadingEdge(Qt::LayoutDirection direction);
Qt::Alignment trailingEdge(Qt::LayoutDirection direction);

}  // namespace navrillo::sheet
