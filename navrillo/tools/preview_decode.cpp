/*
 * Decodes a picture or the start of a text from an open device, limiting the work before the bulk
 * of the data is read.
 */
#include "tools/preview_decode.hpp"

#include <QIODevice>
#include <QImageIOHandler>
#include <QImageReader>
#include <QStringDecoder>
#include <algorithm>

namespace navrillo {

std::optional<DecodedImage> decodeImageData(QIODevice& device, QSize bound) {
  QImageReader reader(&device);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
  // Multiplied in 64 bits: 50,000 by 50,000 is 2.5 billion, past what an int holds.
  if (qint64(stored.width()) * stored.height() > kMaxImagePixels) return std::nullopt;
  // The bound is for the upright picture; the reader scales the stored one, before turning it.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize storedBound = turned ? bound.transposed() : bound;
  if (storedBound.isValid() &&
      (stored.width() > storedBound.width() || stored.height() > storedBound.height())) {
    const QSize scaled = stored.scaled(storedBound, Qt::KeepAspectRatio);
    // A very thin picture can scale to nothing: 10,000 by 1 within 1024 gives a height of 0,
    // raised here to 1.
    reader.setScaledSize(QSize(std::max(1, scaled.width()), std::max(1, scaled.height())));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return DecodedImage{std::move(image), turned ? stored.transposed() : stored};
}

PreviewText previewText(QIODevice& device, qsizetype limit) {
  // The extra byte shows whether more follows and is cut off before decoding.
  const QByteArray bytes = device.read(limit + 1);
  QStringDecoder decoder(QStringDecoder::Utf8);
  return {decoder(bytes.left(limit)), bytes.size() > limit};  // invalid bytes become U+FFFD
}

}  // namespace navrillo
