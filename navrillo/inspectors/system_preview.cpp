/*
 * Shows one file as a picture, as read-only text or as an icon with its facts, depending on the
 * kind that FilePreview::load() reports. load() clears the view and hands the reading to
 * detached(), whose callback passes the result to apply(). An empty preview_ means that loading is
 * still going on: the ring shows and little else is drawn. Each load takes a new number from
 * generation_, and a result that carries an older number is dropped. Text lives in a child text
 * view, while the other kinds are painted from the frames of placement().
 */
#include "inspectors/system_preview.hpp"

#include <QEvent>
#include <QPainter>

#include "foundation/background.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "inspectors/detail/item_drawing.hpp"

namespace navrillo {
namespace {

constexpr double kFactsPad = 10, kFactsIcon = 64, kFactsSpacing = 10;

QFont factsNameFont() {
  return kitFont(12, QFont::Medium);
}

}  // namespace

SystemPreview::SystemPreview(QString url, LocalizationManager& localization, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), localization_(localization) {
  // The text view and the ring must exist before applyLook() and load(), which use them at once.
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->document()->setDocumentMargin(kFactsPad);
  QFont mono = kitFont(11);
  mono.setFamily(QStringLiteral("monospace"));
  // The style hint lets Qt choose another fixed-width font when no family of the given name is
  // found.
  mono.setStyleHint(QFont::Monospace);
  text_->setFont(mono);
  text_->hide();
  ring_ = new BusyRing(16, role(&Palette::textTertiary), {}, this);
  applyLook();
  load();
}

SystemPreview::~SystemPreview() = default;

void SystemPreview::setUrl(const QString& url) {
  // PreviewPane passes the URL again whenever the same item is set anew. Returning here keeps the
  // loaded content and the text's scroll position instead of starting over.
  if (url == url_) return;
  url_ = url;
  load();
}

// Only outdates the load under way; what is already shown stays. A later setUrl() with another URL
// loads again as usual.
void SystemPreview::close() {
  ++generation_;
}

void SystemPreview::load() {
  // Must come before place(), which shows the ring while preview_ is empty.
  preview_.reset();
  text_->hide();
  text_->clear();
  // If A loads as number 1 and setUrl() then asks for B, B gets number 2. A's result still carries
  // 1 and is ignored, even when it arrives after B's.
  const quint64 generation = ++generation_;
  QPointer<SystemPreview> self(this);
  // The loading function gets its own copy of the path and touches nothing of the widget, which
  // may change its URL or be destroyed meanwhile.
  detached([path = url_] { return FilePreview::load(path); },
           [self, generation](FilePreview preview) {
             // Gone, closed or moved on to another file meanwhile: the result is not this view's.
             if (!self || generation != self->generation_) return;
             self->apply(std::move(preview));
           });
  place();
  update();
}

// load() has already hidden the text view, so the other kinds need no hiding here. loaded() comes
// last, when the frames and the texts already match the new content.
void SystemPreview::apply(FilePreview preview) {
  preview_ = std::move(preview);
  if (preview_->kind == FilePreview::Kind::text) {
    text_->setPlainText(preview_->text);
    text_->show();
  }
  place();
  update();
  Q_EMIT loaded();
}

// Joins the kind and the size with a dot; a directory gets its kind alone.
QString SystemPreview::factsText() const {
  if (!preview_) return QString();
  const FileItem& item = preview_->item;
  QString out = item.kindDescription(localization_);
  if (!item.isDirectory) out += QStringLiteral(" · ") + Formatters::bytes(item.size);
  return out;
}

QString SystemPreview::noticeText() const {
  if (!preview_ || preview_->kind != FilePreview::Kind::text || !preview_->textTruncated) return QString();
  return localization_.t(QStringLiteral("preview.textTruncated"));
}

// Frames that do not apply to the loaded kind stay null, and paintEvent() decides by them what to
// draw. While loading, or when the padding leaves no room, all of them are null.
SystemPreview::Layout SystemPreview::placement() const {
  Layout l;
  const QRectF area = QRectF(rect()).adjusted(kFactsPad, kFactsPad, -kFactsPad, -kFactsPad);
  if (!preview_ || area.width() <= 0 || area.height() <= 0) return l;
  switch (preview_->kind) {
    case FilePreview::Kind::image:
    case FilePreview::Kind::pdf: {
      // Scales up as well as down: a picture of 100 by 50 in an area of 300 by 300 becomes 300 by
      // 150, with 75 free above and below.
      const QSizeF size = QSizeF(preview_->image.size()).scaled(area.size(), Qt::KeepAspectRatio);
      l.picture = QRectF(area.center() - QPointF(size.width(), size.height()) / 2, size);
      break;
    }
    case FilePreview::Kind::text:
      if (!noticeText().isEmpty()) {
        const double h = QFontMetricsF(kitFont(10)).height() + 8;
        // The strip spans the widget's full width along the bottom edge, without the padding of
        // the other kinds, because the text view above it does too.
        l.notice = QRectF(0, height() - h, width(), h);
      }
      break;
    case FilePreview::Kind::facts: {
      const QFontMetricsF factsMetrics(kitFont(10.5));
      const double nameH = QFontMetricsF(factsNameFont()).lineSpacing() *
                           limitedLines(preview_->item.name, factsNameFont(), area.width(), 2).size();
      const double total = kFactsIcon + kFactsSpacing + nameH + kFactsSpacing + factsMetrics.height();
      // Centres the icon, name and facts as one block; when they are taller than the area, the
      // block starts at its top and runs over the bottom.
      double y = area.top() + std::max(0.0, (area.height() - total) / 2);
      l.icon = QRectF(area.center().x() - kFactsIcon / 2, y, kFactsIcon, kFactsIcon);
      y += kFactsIcon + kFactsSpacing;
      l.name = QRectF(area.left(), y, area.width(), nameH);
      y += nameH + kFactsSpacing;
      l.facts = QRectF(area.left(), y, area.width(), factsMetrics.height());
      break;
    }
  }
  return l;
}

void SystemPreview::place() {
  ring_->setVisible(!preview_);
  ring_->move(width() / 2 - ring_->width() / 2, height() / 2 - ring_->height() / 2);
  const Layout l = placement();
  // Leaves the notice strip free, since a child covers what its parent paints. Without a notice
  // the height taken off is 0. The cast rounds down, so with a height of 400 and a strip of 21.5
  // the text view gets 378 and stays clear of the strip.
  text_->setGeometry(0, 0, width(), int(height() - l.notice.height()));
}

void SystemPreview::applyLook() {
  const Palette pal = environmentPalette(this);
  applied_ = pal;
  QPalette qp = text_->palette();
  for (auto role : {QPalette::Window, QPalette::Base}) qp.setColor(role, pal.windowBackground);
  for (auto role : {QPalette::Text, QPalette::WindowText}) qp.setColor(role, pal.textPrimary);
  qp.setColor(QPalette::Highlight, pal.selection);
  text_->setPalette(qp);
  // The viewport is a widget of its own inside the text view, so it gets the palette too.
  text_->viewport()->setPalette(qp);
}

void SystemPreview::changeEvent(QEvent* e) {
  // applyLook() sets the palettes of the text view and its viewport, not this widget's, so it does
  // not lead back here.
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::LayoutDirectionChange) applyLook();
  QWidget::changeEvent(e);
}

void SystemPreview::resizeEvent(QResizeEvent*) {
  place();
}

void SystemPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const Palette pal = environmentPalette(this);
  // The palette travels as a property, which tells the text view nothing: it follows here.
  if (pal != applied_) applyLook();
  p.fillRect(rect(), pal.windowBackground);
  // While loading, the background is all that is painted here; the ring is a child and draws
  // itself.
  if (!preview_) return;
  const Layout l = placement();
  if (!l.picture.isNull()) {
    p.drawImage(l.picture, preview_->image);
    if (preview_->kind == FilePreview::Kind::pdf) strokeInside(p, l.picture, 0, pal.separator, 1);
  }
  if (!l.icon.isNull()) {
    paintItemIcon(p, l.icon, preview_->item, pal.textSecondary);
    p.setPen(pal.textPrimary);
    p.setFont(factsNameFont());
    p.drawText(l.name, Qt::AlignHCenter | Qt::AlignTop,
               limitedLines(preview_->item.name, factsNameFont(), l.name.width(), 2).join(QLatin1Char('\n')));
    p.setPen(pal.textTertiary);
    p.setFont(kitFont(10.5));
    p.drawText(l.facts, Qt::AlignHCenter | Qt::AlignTop,
               QFontMetricsF(kitFont(10.5)).elidedText(factsText(), Qt::ElideRight, l.facts.width()));
  }
  if (!l.notice.isNull()) {
    p.fillRect(l.notice, pal.sidebarBackground);
    p.fillRect(QRectF(0, l.notice.top(), width(), 1), pal.separator);
    p.setPen(pal.textTertiary);
    p.setFont(kitFont(10));
    p.drawText(l.notice.adjusted(kFactsPad, 0, -kFactsPad, 0), Qt::AlignVCenter | Qt::AlignHCenter,
               QFontMetricsF(kitFont(10))
                   .elidedText(noticeText(), Qt::ElideRight, l.notice.width() - 2 * kFactsPad));
  }
}

}  // namespace navrillo
