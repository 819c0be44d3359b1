// Fuzz target: the preview's picture and text reading on whatever bytes a file holds. The first
// byte picks the bound the picture is decoded to; the rest is the file. A decoded picture is never
// larger than its bound nor than the largest image the preview decodes, and a text is at most its
// limit long.
#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/preview_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int side = 1 + data[0] * 4;
  QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  QBuffer file(&bytes);
  file.open(QIODevice::ReadOnly);
  if (const auto decoded = navrillo::decodeImageData(file, QSize(side, side))) {
    const QSize got = decoded->image.size();
    if (got.width() > side || got.height() > side) std::abort();
    if (qint64(decoded->pixelSize.width()) * decoded->pixelSize.height() > navrillo::kMaxImagePixels) std::abort();
  }
  file.seek(0);
  constexpr qsizetype kLimit = 4096;
  const navrillo::PreviewText text = navrillo::previewText(file, kLimit);
  if (text.text.size() > kLimit || text.truncated != (bytes.size() > kLimit)) std::abort();
  return 0;
}
