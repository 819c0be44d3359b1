#include "inspectors/image_preview.hpp"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <cmath>

#include "foundation/background.hpp"
#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/environment.hpp"
#include "inspectors/system_preview.hpp"

namespace navrillo {
namespace {

// What a decode asks for before the view has been laid out.
constexpr QSizeF kUnmeasuredArea{1024, 768};

// The scroll view's content: the picture centred at its display size, padded, on the surface colour.
// It keeps the picture scaled to that size, so scrolling repaints without scaling again.
class ImageCanvas : public QWidget {
 public:
  explicit ImageCanvas(const ImagePreview& owner) : owner_(owner) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), environmentPalette(this).surface);
    const QImage& image = owner_.image();
    if (image.isNull()) return;
    const QSizeF size = owner_.displaySize().value_or(QSizeF(owner_.pixelSize().value_or(image.size())));
    const QRectF target(QPointF(width() - size.width(), height() - size.height()) / 2, size);
    const double dpr = devicePixelRatioF();
    const QSize pixels = (size * dpr).toSize().expandedTo(QSize(1, 1));
    if (cached_.size() != pixels || cachedFrom_ != image.cacheKey()) {
      cached_ = QPixmap::fromImage(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      cached_.setDevicePixelRatio(dpr);
      cachedFrom_ = image.cacheKey();
    }
    p.drawPixmap(target.topLeft(), cached_);
  }

 private:
  const ImagePreview& owner_;
  QPixmap cached_;
  qint64 cachedFrom_ = 0;
};

}  // namespace

ImagePreview::ImagePreview(QString url, double zoom, std::function<void(QSize)> measured,
                           LocalizationManager& localization, Decoder decoder, QWidget* parent)
    : QWidget(parent),
      url_(std::move(url)),
      zoom_(zoom),
      measured_(std::move(measured)),
      localization_(localization),
      decoder_(decoder ? std::move(decoder) : Decoder(&decodeImage)) {
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  canvas_ = new ImageCanvas(*this);
  scroll_->setWidget(canvas_);
  scroll_->hide();
  ring_ = new BusyRing(16, this);
}

ImagePreview::~ImagePreview() = default;

std::optional<QSizeF> ImagePreview::displaySize(QSizeF available, QSizeF image, double zoom) {
  if (available.width() <= 0 || available.height() <= 0) return std::nullopt;
  if (image.width() <= 0 || image.height() <= 0) return std::nullopt;
  const double fit = std::min((available.width() - 2 * kPadding) / image.width(),
                              (available.height() - 2 * kPadding) / image.height());
  const double scale = std::max(fit, 0.01) * zoom;
  return QSizeF(image.width() * scale, image.height() * scale);
}

std::optional<QSizeF> ImagePreview::displaySize() const {
  if (image_.isNull() || !pixelSize_) return std::nullopt;
  return displaySize(QSizeF(size()), QSizeF(*pixelSize_), zoom_);
}

QSize ImagePreview::decodeBound() const {
  const QSizeF area = size().isEmpty() ? kUnmeasuredArea : QSizeF(size());
  const double scale = std::max(zoom_, 1.0) * devicePixelRatioF();
  return QSize(int(std::ceil(std::max(1.0, area.width() - 2 * kPadding) * scale)),
               int(std::ceil(std::max(1.0, area.height() - 2 * kPadding) * scale)));
}

void ImagePreview::setUrl(const QString& url) {
  if (url == url_) return;
  url_ = url;
  if (started_) load();
}

void ImagePreview::setZoom(double zoom) {
  if (zoom == zoom_) return;
  zoom_ = zoom;
  place();
  sharpenIfNeeded();
}

void ImagePreview::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The decode starts when the view is first shown, when its area is known.
  if (!started_) {
    started_ = true;
    load();
  }
}

void ImagePreview::load() {
  image_ = QImage();
  pixelSize_.reset();
  requested_ = QSize();
  decoding_ = false;
  delete fallback_;
  setState(State::loading);
  decode(decodeBound());
}

void ImagePreview::decode(QSize bound) {
  decoding_ = true;
  requested_ = bound;
  const quint64 generation = ++generation_;
  QPointer<ImagePreview> self(this);
  detached([decoder = decoder_, path = url_, bound] { return decoder(path, bound); },
           [self, generation](std::optional<DecodedImage> result) {
             if (self) self->finished(generation, std::move(result));
           });
}

void ImagePreview::finished(quint64 generation, std::optional<DecodedImage> result) {
  // A newer decode was asked for meanwhile (another file, or a sharper picture of this one).
  if (generation != generation_) return;
  decoding_ = false;
  if (!result) {
    // A sharper decode that fails leaves the picture shown; a first one shows the file's Quick Look.
    if (state_ == State::shown) return;
    fallback_ = new SystemPreview(url_, localization_, this);
    fallback_->setGeometry(rect());
    fallback_->show();
    setState(State::failed);
    return;
  }
  const bool first = state_ != State::shown;
  image_ = std::move(result->image);
  pixelSize_ = result->pixelSize;
  setState(State::shown);
  if (first && measured_) measured_(*pixelSize_);
  // The view may have grown, or zoomed in, while the decode ran.
  sharpenIfNeeded();
}

void ImagePreview::sharpenIfNeeded() {
  if (state_ != State::shown || decoding_ || !pixelSize_) return;
  const std::optional<QSizeF> shown = displaySize();
  if (!shown) return;
  const double wanted = std::min(shown->width() * devicePixelRatioF(), double(pixelSize_->width()));
  if (image_.width() + 2 >= wanted) return;
  const QSize bound = decodeBound();
  // The last request already asked for at least this much: it gave all there is to have.
  if (requested_.isValid() && bound.width() <= requested_.width() && bound.height() <= requested_.height())
    return;
  decode(bound);
}

void ImagePreview::setState(State state) {
  const bool changed = state != state_;
  state_ = state;
  place();
  update();
  canvas_->update();
  if (changed) Q_EMIT stateChanged(state);
}

void ImagePreview::place() {
  ring_->setVisible(state_ == State::loading);
  ring_->move(width() / 2 - ring_->width() / 2, height() / 2 - ring_->height() / 2);
  scroll_->setVisible(state_ == State::shown);
  scroll_->setGeometry(rect());
  if (fallback_) fallback_->setGeometry(rect());
  if (state_ != State::shown) return;
  // The content is the padded picture, and never smaller than what the scroll view shows, so the
  // picture stays centred; a scroll bar appears only along a side the picture overflows.
  const QSizeF shown = displaySize().value_or(QSizeF(*pixelSize_));
  const QSize content(int(std::ceil(shown.width() + 2 * kPadding)),
                      int(std::ceil(shown.height() + 2 * kPadding)));
  QSize visible = scroll_->maximumViewportSize();
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_);
  const bool wider = content.width() > visible.width(), taller = content.height() > visible.height();
  if (wider) visible.rheight() -= bar;
  if (taller) visible.rwidth() -= bar;
  canvas_->resize(content.expandedTo(visible));
}

void ImagePreview::resizeEvent(QResizeEvent*) {
  place();
  sharpenIfNeeded();
}

void ImagePreview::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

}  // namespace navrillo
