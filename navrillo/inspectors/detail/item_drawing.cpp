/*
 * Draws an item's icon with a symbol as fallback, and breaks a name into a bounded list of lines
 * for a caller to paint. The two functions are independent; the only state kept between calls is
 * the record of which icon images are blank.
 */
#include "inspectors/detail/item_drawing.hpp"

#include <QHash>
#include <QTextLayout>

#include "foundation/kit/paint.hpp"

namespace navrillo {
namespace {

bool isBlank(const QImage& image) {
  // Keyed by cacheKey(), which changes when an image's pixels do, so each image content is scanned
  // once, not on every paint.
  static QHash<qint64, bool> seen;
  if (image.isNull()) return true;
  if (auto it = seen.constFind(image.cacheKey()); it != seen.constEnd()) return *it;
  bool blank = true;
  for (int y = 0; y < image.height() && blank; ++y)
    for (int x = 0; x < image.width() && blank; ++x) blank = qAlpha(image.pixel(x, y)) == 0;
  seen.insert(image.cacheKey(), blank);
  return blank;
}

}  // namespace

void paintItemIcon(QPainter& p, const QRectF& rect, const FileItem& item, const QColor& tint) {
  const QImage icon = IconCache::shared().icon(item);
  if (!isBlank(icon)) {
    p.drawImage(rect, icon);
    return;
  }
  paintSymbol(p, item.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"), rect,
              rect.height() * 0.8, tint);
}

QStringList limitedLines(const QString& text, const QFont& font, double width, int maxLines) {
  QStringList lines;
  if (text.isEmpty() || maxLines < 1) return lines;
  width = std::max(1.0, width);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The last allowed line takes all the remaining text, not just its own part, so eliding shows
    // that more followed. With maxLines 2 this happens at size 1; a remainder that fits stays
    // whole.
    if (lines.size() == maxLines - 1) {
      lines.append(
          QFontMetricsF(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

}  // namespace navrillo
