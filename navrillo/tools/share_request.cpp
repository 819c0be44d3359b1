// The share server's request line, apart from the server so it builds and is fuzzed on its own.
#include <QStringDecoder>
#include <QStringList>

#include "tools/share_server.hpp"

namespace navrillo {

std::optional<HTTPRequestLine> LocalShareServer::parseRequestLine(const QByteArray& received) {
  if (received.isEmpty()) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(received);
  if (decoder.hasError()) return std::nullopt;
  const QStringList pieces = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return std::nullopt;
  const QStringList words = pieces.first().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.size() < 2) return std::nullopt;
  return HTTPRequestLine{words[0], words[1]};
}

}  // namespace navrillo
