/*
 * Builds the header band and the labels and buttons used in it. A label keeps its colour as a
 * member of Palette and resolves it while painting; an elided label also keeps its full text and
 * cuts it anew in refit whenever its width or text changes. Give such a label its text through
 * setFullText, since the next refit overwrites one passed to setText.
 */
#include "windows/detail/sheet_header.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo::sheet {

Qt::Alignment leadingEdge(Qt::LayoutDirection d) {
  return (d == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute;
}
Qt::Alignment trailingEdge(Qt::LayoutDirection d) {
  return (d == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignAbsolute;
}

ToneLabel::ToneLabel(const QString& text, const QFont& font, QColor Palette::*color, QWidget* parent)
    : QLabel(parent), color_(color), full_(text) {
  // File names may contain markup characters; as plain text they show literally.
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
}

void ToneLabel::setColor(QColor Palette::*color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

void ToneLabel::setElided(bool elided) {
  elided_ = elided;
  if (elided) {
    setMinimumWidth(0);
    // With the width hint ignored, a long text cannot widen the layout; the label takes the width
    // it gets and refit cuts to that.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
  }
  refit();
}

void ToneLabel::setFullText(const QString& text) {
  full_ = text;
  refit();
}

void ToneLabel::refit() {
  if (!elided_) {
    if (text() != full_) setText(full_);
    return;
  }
  const QString shown = QFontMetricsF(font()).elidedText(full_, Qt::ElideMiddle, width());
  if (shown != text()) setText(shown);
  setToolTip(shown == full_ ? QString() : plainTip(full_));
}

void ToneLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  if (elided_) refit();
}

void ToneLabel::paintEvent(QPaintEvent* event) {
  const QColor c = environmentPalette(this).*color_;
  QPalette qp = palette();
  // Changing the palette asks for another repaint, so it is set only when the resolved colour
  // differs.
  if (qp.color(QPalette::WindowText) != c) {
    qp.setColor(QPalette::WindowText, c);
    qp.setColor(QPalette::Text, c);
    setPalette(qp);
  }
  QLabel::paintEvent(event);
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFont(kitFont(11));
  // In a dialog a push button is auto-default, and Enter could press it.
  button->setAutoDefault(false);
  return button;
}

SheetHeader::SheetHeader(const QString& symbol, const QString& title, bool withSubtitle, QWidget* parent)
    : QWidget(parent) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(16, 12, 16, 12);
  row_->setSpacing(10);
  symbol_ = new SymbolView(symbol, 15, role(&Palette::accent), SymbolView::snug(15), this);
  row_->addWidget(symbol_, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = new ToneLabel(title, kitFont(13, QFont::DemiBold), &Palette::textPrimary, this);
  titles->addWidget(title_);
  if (withSubtitle) {
    subtitle_ = new ToneLabel(QString(), kitFont(10.5), &Palette::textTertiary, this);
    titles->addWidget(subtitle_);
  }
  row_->addLayout(titles);
  // The stretch comes last here, so what addButton appends lands at the trailing edge.
  row_->addStretch(1);
}

QPushButton* SheetHeader::addButton(const QString& text) {
  auto* button = smallButton(text, this);
  row_->addWidget(button, 0, Qt::AlignVCenter);
  return button;
}

void SheetHeader::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).sidebarBackground);
}

}  // namespace navrillo::sheet
