/*
 * Carries file paths through a drag and drop, chooses between copy and move, and paints the drag
 * image and the drop highlight. `begin` records the dragged paths, and `expand` uses them to turn
 * a drop that delivers one path back into the whole selection. `end` clears that record, so a drop
 * has to be expanded before it.
 */
#include "tools/drag_drop.hpp"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>

#include "foundation/native_path.hpp"

namespace navrillo {

DragState::DragState(QObject* parent) : QObject(parent) {}

void DragState::begin(const QList<QString>& urls) {
  payload_ = urls;
  Q_EMIT payloadChanged();
}

void DragState::end() {
  payload_.clear();
  Q_EMIT payloadChanged();
}

QList<QString> DragState::expand(const QList<QString>& urls) const {
  // With a, b and c being dragged, a drop of b alone yields all three, while a drop of d yields
  // just d. Paths are compared as plain strings.
  if (payload_.size() >= 2 && urls.size() == 1 && payload_.contains(urls.first())) return payload_;
  return urls;
}

bool DragState::sameVolume(const QString& a, const QString& b) {
  struct stat sa {
  }, sb{};
  // An item that cannot be examined counts as being on the same volume, which makes `operation`
  // choose a move.
  if (::stat(NativePath::encode(a).constData(), &sa) != 0) return true;
  if (::stat(NativePath::encode(b).constData(), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev;
}

DragState::Operation DragState::operation(Qt::KeyboardModifiers modifiers, const QList<QString>& sources,
                                          const std::optional<QString>& target) {
  // Control wins when both keys are held, and either key settles the matter without touching the
  // file system.
  if (modifiers & Qt::ControlModifier) return Operation::copy;
  if (modifiers & Qt::ShiftModifier) return Operation::move;
  if (!target || sources.isEmpty()) return Operation::move;
  // The first source decides for all, even when the others lie on different volumes.
  return sameVolume(sources.first(), *target) ? Operation::move : Operation::copy;
}

DragState::Operation DragState::operation(const QList<QString>& sources,
                                          const std::optional<QString>& target) {
  return operation(QGuiApplication::queryKeyboardModifiers(), sources, target);
}

QList<QString> droppedPaths(const QMimeData* data) {
  QList<QString> out;
  if (!data) return out;
  // URLs that give no local path are passed over. Cleaning turns "/a/b/" into "/a/b", which
  // matters to the string comparison in `expand`.
  for (const QUrl& u : data->urls())
    if (const std::optional<QString> path = NativePath::fromFileUrl(u)) out.append(QDir::cleanPath(*path));
  return out;
}

// The result has no parent: the caller owns it until it is handed on, for example to
// `runFileDrag`.
QMimeData* fileMimeData(const QList<QString>& paths) {
  QList<QUrl> urls;
  for (const QString& p : paths) urls.append(NativePath::fileUrl(p));
  auto* data = new QMimeData;
  data->setUrls(urls);
  return data;
}

void runFileDrag(QObject* source, QMimeData* data, const QImage& image) {
  auto* d = new QDrag(source);
  // The drag takes ownership of the data, and Qt disposes of the drag object itself, so neither is
  // deleted here.
  d->setMimeData(data);
  d->setPixmap(QPixmap::fromImage(image));
  d->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

QString DragPreview::title() const {
  if (urls.size() == 1) return primary ? primary->name : FileSystemService::lastComponent(urls.first());
  return QString::number(urls.size());
}

QImage DragPreview::render(const Palette& palette, qreal devicePixelRatio) const {
  QFont font = QGuiApplication::font();
  font.setPixelSize(11);
  font.setWeight(isSemibold() ? QFont::DemiBold : QFont::Normal);
  const QFontMetricsF metrics(font);
  const QString text = metrics.elidedText(title(), Qt::ElideMiddle, 180);
  const qreal textWidth = std::min<qreal>(180, metrics.horizontalAdvance(text));
  const QString stack = QStringLiteral("⧉");
  QFont stackFont = font;
  stackFont.setWeight(QFont::Normal);
  const qreal stackWidth = showsStack() ? QFontMetricsF(stackFont).horizontalAdvance(stack) : 0;
  const qreal iconSize = primary ? 18 : 0;
  int parts = (primary ? 1 : 0) + 1 + (showsStack() ? 1 : 0);
  // One gap of 6 between neighbouring parts: an icon of 18, text of 50 and a stack sign of 10 make
  // 78 + 12 = 90, and the padding of 7 on each side brings the width to 104.
  const qreal contentWidth = iconSize + textWidth + stackWidth + 6 * (parts - 1);
  const qreal contentHeight = std::max<qreal>(iconSize, metrics.height());
  const QSizeF size(contentWidth + 14, contentHeight + 8);

  QImage image((size * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // From here on drawing uses logical units: at a ratio of 2, a width of 104 is backed by 208
  // pixels.
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The half-unit inset centres the 1-wide border within the image edge, so it is not cut off.
  shape.addRoundedRect(QRectF(QPointF(0.5, 0.5), size - QSizeF(1, 1)), 6, 6);
  p.fillPath(shape, palette.surfaceElevated);
  QColor border = palette.accent;
  border.setAlphaF(0.7);
  p.setPen(QPen(border, 1));
  p.drawPath(shape);
  qreal x = 7;
  const qreal midY = size.height() / 2;
  if (primary) {
    const QImage icon = IconCache::shared().icon(*primary);
    if (!icon.isNull()) p.drawImage(QRectF(x, midY - 9, 18, 18), icon);
    // Advances even when the icon is null, because the width above already reserved its place.
    x += 18 + 6;
  }
  p.setFont(font);
  p.setPen(palette.textPrimary);
  p.drawText(QRectF(x, 4, textWidth, contentHeight), Qt::AlignLeading | Qt::AlignVCenter, text);
  x += textWidth + 6;
  if (showsStack()) {
    p.setFont(stackFont);
    p.setPen(palette.accent);
    p.drawText(QRectF(x, 4, stackWidth, contentHeight), Qt::AlignLeading | Qt::AlignVCenter, stack);
  }
  return image;
}

void DropHighlight::paint(QPainter& painter, const QRectF& rect, bool isActive, qreal cornerRadius,
                          const Palette& palette) {
  if (!isActive) return;  // zero-opacity fill and zero-width border
  QPainterPath shape;
  // The inset of 1 is half the pen width of 2, which keeps the stroke inside `rect`.
  shape.addRoundedRect(rect.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
  QColor fill = palette.accent;
  fill.setAlphaF(0.22);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape, fill);
  painter.setPen(QPen(palette.accent, 2));
  painter.drawPath(shape);
  painter.restore();
}

}  // namespace navrillo
