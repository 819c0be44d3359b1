// What a preview reads of a file's bytes: a picture within bounds, and the start of a text. Apart
// from the preview's loading (which opens the file) so it builds and is fuzzed on its own.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

class QIODevice;

namespace navrillo {

// An image decoded for showing: the picture, at most as large as asked for, and the image's own size
// in pixels as it is shown (upright, after the orientation the file records).
struct DecodedImage {
  QImage image;
  QSize pixelSize;
};

// The largest image decoded at all, in pixels. Its header must state its size: a huge or
// decompression-bomb image is refused from the header, before anything is allocated for it, and a
// decode at full size stays within 400 MB (Qt's own allocation limit, 256 MB unless changed, is a
// second bound). Camera photographs, panoramas included, stay well below it.
inline constexpr qint64 kMaxImagePixels = 100'000'000;

// The first image `device` holds, decoded to at most `bound` (aspect kept; an invalid bound means
// full size); none when it holds no decodable image or one past kMaxImagePixels.
std::optional<DecodedImage> decodeImageData(QIODevice& device, QSize bound);

// The first `limit` bytes `device` holds as text (invalid UTF-8 becomes U+FFFD), and whether more
// followed.
struct PreviewText {
  QString text;
  bool truncated = false;
};
PreviewText previewText(QIODevice& device, qsizetype limit);

}  // namespace navrillo
