/*
 * Shows the current item between a painted header and footer, with image and file content left to
 * a child widget that fills the body. setItem() stores the item, rebuildContent() keeps, makes or
 * deletes the child to suit the item's kind, and place() gives it its frame. placement() is the
 * one source of geometry: painting, hit testing and the child's frame all compute it afresh from
 * the size, the item and the measured image size, so they agree without a stored layout. A click
 * goes from controlAt() on press to run() on release, and the zoom controls end in setZoom(),
 * which passes the factor on to the image child.
 */
#include "inspectors/preview_pane.hpp"

#include <QHelpEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "inspectors/detail/item_drawing.hpp"
#include "inspectors/detail/note_editor.hpp"
#include "inspectors/system_preview.hpp"

namespace navrillo {
namespace {

constexpr double kPreviewPadX = 10, kPreviewHeaderPadY = 7, kPreviewFooterPadY = 6, kPreviewSpacing = 8,
                 kPreviewFooterSpacing = 10;
constexpr double kPreviewIcon = 18, kPreviewClose = 20, kPreviewZoomButton = 18, kPreviewPercentWidth = 34,
                 kPreviewZoomSpacing = 2;
constexpr double kPreviewSummaryPad = 20, kPreviewSummaryIcon = 64, kPreviewSummarySpacing = 10;

QFont previewTitleFont() {
  return kitFont(12, QFont::Medium);
}
// The system font's digits are of one width already (Qt 6.4 has no way to ask for them), so the
// sizes and the percentage need no font of their own.
QFont previewFooterFont() {
  return kitFont(9.5);
}
double previewTextWidth(const QString& text, const QFont& font) {
  return QFontMetricsF(font).horizontalAdvance(text);
}

}  // namespace

PreviewPane::PreviewPane(LocalizationManager& localization, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), localization_(localization), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("navrillo-preview"));
  setAttribute(Qt::WA_Hover);
  // The texts are looked up while painting, so a repaint is enough to change their language.
  // qOverload<>() picks the update() that takes no arguments.
  connect(&localization_, &LocalizationManager::languageChanged, this, qOverload<>(&QWidget::update));
}

// The child previews belong to this widget as their QObject parent and are destroyed with it; the
// QPointer members own nothing.
PreviewPane::~PreviewPane() = default;

bool PreviewPane::isImage(const FileItem& item) {
  if (!item.contentType) return false;
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForName(*item.contentType);
  // The name itself is tested before the ancestors, so an "image/" type counts even when the MIME
  // database does not know it. The ancestors then catch types named outside that family that
  // derive from an image type.
  if (item.contentType->startsWith(QLatin1String("image/"))) return true;
  for (const QString& parent : type.allAncestors())
    if (parent.startsWith(QLatin1String("image/"))) return true;
  return false;
}

// The order matters: a navigable item counts as a folder before its content type is looked at, and
// whatever is neither a folder nor an image falls to the system preview.
PreviewPane::Content PreviewPane::content() const {
  if (!item_) return Content::none;
  if (item_->isNavigable()) return Content::folder;
  return isImage() ? Content::image : Content::system;
}

void PreviewPane::setItem(const std::optional<FileItem>& item) {
  // Comparing the URLs alone would treat no item and an item with an empty URL as the same, so the
  // presence of an item is compared too.
  const bool moved = (item ? item->url : QString()) != (item_ ? item_->url : QString()) ||
                     item.has_value() != item_.has_value();
  // The item, the zoom and the size are settled before rebuildContent(), which reads the item to
  // choose the child and hands it the zoom.
  item_ = item;
  if (moved) {
    zoom_ = 1.0;
    imageSize_.reset();
  }
  rebuildContent();
  update();
}

// At most one of the two children is left afterwards. Deleting a child clears its QPointer, so the
// tests below see null, and deleting a null pointer does nothing.
void PreviewPane::rebuildContent() {
  const Content kind = content();
  // The content view stays while the kind does, and follows the URL; another kind replaces it.
  if (kind != Content::image) delete image_;
  if (kind != Content::system) {
    // close() outdates a load still under way, so its result is dropped when it arrives.
    if (system_) system_->close();
    delete system_;
  }
  if (kind == Content::image) {
    if (image_) {
      image_->setUrl(item_->url);
      // For another item zoom_ is back at 1.0 by now, while for the same URL it still holds the
      // user's factor; passing it on covers both cases.
      image_->setZoom(zoom_);
    } else {
      // The callback may run after the pane is gone, so it holds a QPointer and not a bare this.
      // The size it stores makes the footer's first part appear at the next paint.
      QPointer<PreviewPane> self(this);
      image_ = new ImagePreview(
          item_->url, zoom_,
          [self](QSize size) {
            if (!self) return;
            self->imageSize_ = size;
            self->update();
          },
          localization_, decoder_, this);
    }
  }
  if (kind == Content::system) {
    if (system_)
      system_->setUrl(item_->url);
    else
      system_ = new SystemPreview(item_->url, localization_, this);
  }
  // A child made just now has no frame yet, and no resize event need follow to give it one.
  place();
}

void PreviewPane::place() {
  // toAlignedRect() rounds outwards to whole pixels, so a fractional body leaves no uncovered
  // strip along its edges.
  const QRect body = placement().body.toAlignedRect();
  for (QWidget* w : {static_cast<QWidget*>(image_.data()), static_cast<QWidget*>(system_.data())}) {
    if (!w) continue;
    w->setGeometry(body);
    // Qt keeps a child hidden when it is added to a parent that is already visible, until show()
    // is called.
    w->show();
  }
}

void PreviewPane::setZoom(double zoom) {
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (image_) image_->setZoom(zoom_);
  update();
}

void PreviewPane::zoomIn() {
  setZoom(std::min(zoom_ + kZoomStep, kMaxZoom));
}

void PreviewPane::zoomOut() {
  setZoom(std::max(zoom_ - kZoomStep, kMinZoom));
}

void PreviewPane::fit() {
  setZoom(1.0);
}

QString PreviewPane::percentText() const {
  // The factor lies on a grid of quarters, so its hundredfold is a whole number.
  return QString::number(int(std::floor(zoom_ * 100 + 1e-9))) + QLatin1Char('%');
}

QString PreviewPane::dimensionsText() const {
  if (!imageSize_) return QString();
  return QStringLiteral("%1 × %2").arg(imageSize_->width()).arg(imageSize_->height());
}

// An empty text means that placement() gives the part no room and the kind moves up to take its
// place.
QString PreviewPane::sizeText() const {
  if (!item_ || item_->isDirectory) return QString();
  return Formatters::bytes(item_->size);
}

QString PreviewPane::kindText() const {
  return item_ ? item_->kindDescription(localization_) : QString();
}

// Works out all frames as for a left-to-right pane and mirrors them at the end. Optional frames
// stay unset when their part is absent, and paintEvent() and controlAt() rely on that to skip
// them.
PreviewPane::Layout PreviewPane::placement() const {
  Layout l;
  const double w = width(), h = height();
  const double rowH = std::max({kPreviewClose, kPreviewIcon, QFontMetricsF(previewTitleFont()).height()});
  l.header = QRectF(0, 0, w, rowH + 2 * kPreviewHeaderPadY);
  const double y = kPreviewHeaderPadY;
  l.close = QRectF(w - kPreviewPadX - kPreviewClose, y, kPreviewClose, kPreviewClose);
  double trailing = l.close.left() - kPreviewSpacing;
  if (isImage()) {
    // Hands out frames from the trailing edge inwards, so the calls run in the reverse of the
    // order seen. In a pane 300 wide the close button starts at 270 and trailing is 262: fit takes
    // 244 to 262, zoom in 224 to 242, the percentage 188 to 222 and zoom out 168 to 186.
    auto take = [&](double width) {
      const QRectF r(trailing - width, y + (rowH - kPreviewClose) / 2, width, kPreviewClose);
      trailing = r.left() - kPreviewZoomSpacing;
      return r;
    };
    l.fit = take(kPreviewZoomButton);
    l.zoomIn = take(kPreviewZoomButton);
    l.percent = take(kPreviewPercentWidth);
    l.zoomOut = take(kPreviewZoomButton);
    // The last take() left the narrow zoom gap before the title; this swaps it for the normal
    // spacing. In the example above trailing goes from 166 to 160, which leaves 8 before the zoom
    // out button at 168.
    trailing += kPreviewZoomSpacing - kPreviewSpacing;
  }
  double x = kPreviewPadX;
  if (item_) {
    l.icon = QRectF(x, y + (rowH - kPreviewIcon) / 2, kPreviewIcon, kPreviewIcon);
    x = l.icon.right() + kPreviewSpacing;
  }
  l.title = QRectF(x, y, std::max(0.0, trailing - x), rowH);

  // The extra pixel is the divider that paintEvent() fills at the header's bottom; the footer's
  // divider gets its pixel the same way below.
  const double bodyTop = l.header.bottom() + 1;
  double bodyBottom = h;
  if (item_) {
    const double footerH = QFontMetricsF(previewFooterFont()).height() + 2 * kPreviewFooterPadY;
    // In a pane too short for both bars the footer stops at the body's top and runs past the
    // bottom edge, and the body's height becomes zero instead of negative.
    l.footer = QRectF(0, std::max(bodyTop, h - footerH), w, footerH);
    bodyBottom = l.footer->top() - 1;
    const QRectF row =
        l.footer->adjusted(kPreviewPadX, kPreviewFooterPadY, -kPreviewPadX, -kPreviewFooterPadY);
    double fx = row.left();
    // Places the footer's texts one after another, each cut to what is left of the row. An empty
    // text gives a null frame and does not move fx, so no gap shows where a part is missing.
    auto part = [&](const QString& text) {
      if (text.isEmpty()) return QRectF();
      const QRectF r(fx, row.top(),
                     std::min(previewTextWidth(text, previewFooterFont()) + 1, row.right() - fx),
                     row.height());
      fx = r.right() + kPreviewFooterSpacing;
      return r;
    };
    l.dimensions = part(dimensionsText());
    l.size = part(sizeText());
    l.kind = QRectF(fx, row.top(), std::max(0.0, row.right() - fx), row.height());
  }
  l.body = QRectF(0, bodyTop, w, std::max(0.0, bodyBottom - bodyTop));

  if (content() == Content::folder) {
    const QRectF inner =
        l.body.adjusted(kPreviewSummaryPad, kPreviewSummaryPad, -kPreviewSummaryPad, -kPreviewSummaryPad);
    // The lines are counted with the same font, width and limit of two that paintEvent() uses to
    // draw the name. Change them together, or the kind below would overlap the name or drift from
    // it.
    const double nameH = QFontMetricsF(previewTitleFont()).lineSpacing() *
                         limitedLines(item_->name, previewTitleFont(), inner.width(), 2).size();
    const double kindH = QFontMetricsF(kitFont(10.5)).height();
    const double total =
        kPreviewSummaryIcon + kPreviewSummarySpacing + nameH + kPreviewSummarySpacing + kindH;
    // Centres the block in the body. With a name 16 high and a kind 14 high the total is 64 + 10 +
    // 16 + 10 + 14 = 114, so an inner height of 214 leaves 50 above it. When the block does not
    // fit, it starts at the top.
    double top = inner.top() + std::max(0.0, (inner.height() - total) / 2);
    l.folderIcon =
        QRectF(inner.center().x() - kPreviewSummaryIcon / 2, top, kPreviewSummaryIcon, kPreviewSummaryIcon);
    top += kPreviewSummaryIcon + kPreviewSummarySpacing;
    l.folderName = QRectF(inner.left(), top, inner.width(), nameH);
    top += nameH + kPreviewSummarySpacing;
    l.folderKind = QRectF(inner.left(), top, inner.width(), kindH);
  }

  // The header, body, footer and the folder's two text frames are symmetric about the middle and
  // need no mirroring. In a pane 300 wide the close button moves from 270–290 to 10–30.
  if (layoutDirection() == Qt::RightToLeft) {
    const QRectF bounds = rect();
    for (QRectF* r : {&l.icon, &l.title, &l.close, &l.dimensions, &l.size, &l.kind, &l.folderIcon})
      if (!r->isNull()) *r = mirrored(*r, bounds, true);
    for (std::optional<QRectF>* r : {&l.zoomOut, &l.percent, &l.zoomIn, &l.fit})
      if (*r) **r = mirrored(**r, bounds, true);
  }
  return l;
}

std::optional<PreviewPane::Control> PreviewPane::controlAt(QPointF point) const {
  const Layout l = placement();
  if (l.close.contains(point)) return Control::close;
  const std::pair<const std::optional<QRectF>*, Control> zoom[] = {
      {&l.zoomOut, Control::zoomOut}, {&l.zoomIn, Control::zoomIn}, {&l.fit, Control::fit}};
  for (const auto& [rect, control] : zoom)
    if (*rect && (*rect)->contains(point)) return control;
  return std::nullopt;
}

void PreviewPane::run(Control control) {
  switch (control) {
    case Control::zoomOut:
      return zoomOut();
    case Control::zoomIn:
      return zoomIn();
    case Control::fit:
      return fit();
    case Control::close:
      // Calling an empty std::function throws, so a pane made without a callback ignores the close
      // button.
      if (onClose_) onClose_();
      return;
  }
}

bool PreviewPane::event(QEvent* e) {
  // Only the fit and close buttons carry help texts.
  if (showHelpText(this, e, [this](QPointF at) {
        const std::optional<Control> c = controlAt(at);
        if (c == Control::fit) return localization_.t(QStringLiteral("preview.fit"));
        if (c == Control::close) return localization_.t(QStringLiteral("preview.close"));
        return QString();
      }))
    return true;
  // All other events must reach the base class, which dispatches them to the paint, resize and
  // mouse handlers below.
  return QWidget::event(e);
}

void PreviewPane::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton ? controlAt(e->position()) : std::nullopt;
  update();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* e) {
  // Clears the press whatever comes next, so no button stays drawn as held. The control runs if
  // the release lands on the one pressed: pressing fit and letting go over close does nothing.
  const std::optional<Control> control = std::exchange(pressed_, std::nullopt);
  update();
  if (control && controlAt(e->position()) == control) run(*control);
}

void PreviewPane::resizeEvent(QResizeEvent*) {
  place();
}

void PreviewPane::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const Palette pal = environmentPalette(this);
  const Layout l = placement();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const Qt::Alignment lead = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  p.fillRect(rect(), pal.windowBackground);

  // Header.
  p.setFont(previewTitleFont());
  p.setPen(pal.textPrimary);
  if (item_) {
    paintItemIcon(p, l.icon, *item_, pal.textSecondary);
    // Eliding in the middle keeps both the start of a long name and its extension in view.
    p.drawText(l.title, lead,
               QFontMetricsF(previewTitleFont())
                   .elidedText(Formatters::shownName(item_->name), Qt::ElideMiddle, l.title.width()));
  } else {
    p.drawText(l.title, lead, localization_.t(QStringLiteral("preview.title")));
  }
  // An unset frame draws nothing, so the zoom buttons need no test of their own for items that are
  // not images. An empty pressed_ equals no control.
  auto button = [&](const std::optional<QRectF>& r, Control control, const char* symbol, double size,
                    const QColor& color) {
    if (r) paintSymbolButton(p, *r, QString::fromLatin1(symbol), size, color, pressed_ == control);
  };
  button(l.zoomOut, Control::zoomOut, "minus.magnifyingglass", 10, pal.textSecondary);
  if (l.percent) {
    p.setFont(previewFooterFont());
    p.setPen(pal.textTertiary);
    p.drawText(*l.percent, Qt::AlignCenter, percentText());
  }
  button(l.zoomIn, Control::zoomIn, "plus.magnifyingglass", 10, pal.textSecondary);
  button(l.fit, Control::fit, "arrow.up.left.and.arrow.down.right", 9, pal.textSecondary);
  button(l.close, Control::close, "xmark", 10, pal.textTertiary);
  p.fillRect(QRectF(0, l.header.bottom(), width(), 1), pal.separator);

  // Without an item placement() sets no footer, and the code below dereferences it, so this branch
  // has to return.
  if (!item_) {
    p.setFont(kitFont(11));
    p.setPen(pal.textTertiary);
    p.drawText(l.body.adjusted(kPreviewPadX, 0, -kPreviewPadX, 0), Qt::AlignCenter | Qt::TextWordWrap,
               localization_.t(QStringLiteral("preview.none")));
    return;
  }
  // A folder has no child view, so its summary is painted here; for the other kinds the child
  // covers the body.
  if (content() == Content::folder) {
    paintItemIcon(p, l.folderIcon, *item_, pal.accent);
    p.setFont(previewTitleFont());
    p.setPen(pal.textPrimary);
    p.drawText(
        l.folderName, Qt::AlignHCenter | Qt::AlignTop,
        limitedLines(item_->name, previewTitleFont(), l.folderName.width(), 2).join(QLatin1Char('\n')));
    p.setFont(kitFont(10.5));
    p.setPen(pal.textTertiary);
    p.drawText(l.folderKind, Qt::AlignHCenter | Qt::AlignTop, localization_.t(QStringLiteral("kind.folder")));
  }

  // Footer.
  p.fillRect(QRectF(0, l.footer->top() - 1, width(), 1), pal.separator);
  p.setPen(pal.textTertiary);
  p.setFont(previewFooterFont());
  if (!l.dimensions.isNull()) p.drawText(l.dimensions, lead, dimensionsText());
  if (!l.size.isNull()) p.drawText(l.size, lead, sizeText());
  const Qt::Alignment trail = (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
  p.drawText(l.kind, trail,
             QFontMetricsF(previewFooterFont()).elidedText(kindText(), Qt::ElideRight, l.kind.width()));
}

}  // namespace navrillo
