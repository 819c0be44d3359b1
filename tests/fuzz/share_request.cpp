// Fuzz target: the share server's request line on whatever a stranger on the network sends, and the
// decoding of its path's segments to the bytes they name. A parsed line has a method and a path
// without spaces or line ends; a decoded name encodes back to exactly the bytes it was decoded from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/native_path.hpp"
#include "tools/share_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray received(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto line = navrillo::LocalShareServer::parseRequestLine(received)) {
    for (const QString& word : {line->method, line->path})
      if (word.isEmpty() || word.contains(QLatin1Char(' ')) || word.contains(QLatin1String("\r\n")))
        std::abort();
    for (const QString& piece : line->path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      const QByteArray bytes = QByteArray::fromPercentEncoding(piece.toUtf8());
      if (navrillo::NativePath::encode(navrillo::NativePath::decode(bytes)) != bytes) std::abort();
    }
  }
  return 0;
}
