// The preview of an image file: decoded off the main thread, shown fitted to the view's area times
// the pane's zoom factor in a scroll view that pans both ways, with its pixel size reported to the
// pane. The picture is decoded no larger than the view shows it (in device pixels), so a photograph
// appears at once; zooming in or widening the view decodes a sharper one in the background while
// the current one stays up. An image that cannot be decoded, or is too large to decode safely,
// falls back to the module's own Quick Look of the same file. A decode that finishes after the view
// moved on to another file, or went away, is dropped.
#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/localization.hpp"
#include "inspectors/system_preview.hpp"
#include "tools/peek.hpp"

namespace navrillo {

class BusyRing;

class ImagePreview : public QWidget {
  Q_OBJECT
 public:
  enum class State { loading, shown, failed };
  // Decodes `path` to at most `bound` pixels; blocking, run off the main thread (decodeImage
  // unless a test sets another).
  using Decoder = std::function<std::optional<DecodedImage>(const QString& path, QSize bound)>;
  static constexpr double kPadding = 10;

  // `measured` hears the image's pixel size after its first successful decode.
  ImagePreview(QString url, double zoom, std::function<void(QSize)> measured,
               LocalizationManager& localization, Decoder decoder = {}, QWidget* parent = nullptr);
  ~ImagePreview() override;

  QString url() const { return url_; }
  // Another file: back to loading, and its decode starts.
  void setUrl(const QString& url);
  double zoom() const { return zoom_; }
  void setZoom(double zoom);
  State state() const { return state_; }
  // The decoded picture: the image at no more pixels than the view needs.
  const QImage& image() const { return image_; }
  // The image's own size in pixels, once decoded.
  const std::optional<QSize>& pixelSize() const { return pixelSize_; }
  // The size the image is laid out at in this view's area now, in points.
  std::optional<QSizeF> displaySize() const;
  // Fitted into `available` less the padding (a small image is enlarged), never below 1 % of its
  // size, times `zoom`; none before the area is measured or for an empty image.
  static std::optional<QSizeF> displaySize(QSizeF available, QSizeF image, double zoom);
  // The pixels a decode asks for now: the fitted area times the zoom (at least 1) in device pixels.
  QSize decodeBound() const;
  // The Quick Look view shown after a failed decode.
  SystemPreview* fallback() const { return fallback_; }
  QScrollArea* scrollArea() const { return scroll_; }
  bool isDecoding() const { return decoding_; }

 Q_SIGNALS:
  void stateChanged(navrillo::ImagePreview::State state);

 protected:
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void load();
  void decode(QSize bound);
  void finished(quint64 generation, std::optional<DecodedImage> result);
  void sharpenIfNeeded();
  void setState(State state);
  void place();

  QString url_;
  double zoom_;
  std::function<void(QSize)> measured_;
  LocalizationManager& localization_;
  Decoder decoder_;
  State state_ = State::loading;
  QImage image_;
  std::optional<QSize> pixelSize_;
  bool started_ = false;
  bool decoding_ = false;
  QSize requested_;
  quint64 generation_ = 0;
  QScrollArea* scroll_;
  QWidget* canvas_;
  BusyRing* ring_;
  QPointer<SystemPreview> fallback_;
};

}  // namespace navrillo
