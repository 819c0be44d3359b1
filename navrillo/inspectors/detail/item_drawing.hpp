// What the preview views share: an item's icon with the kit's folder or document symbol standing in
// when the desktop's theme has none, and a name laid out on a limited number of lines.
#pragma once

#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QStringList>

#include "foundation/file_system.hpp"

namespace navrillo {

// The item's icon from the icon cache, drawn into `rect`; a blank one (no theme icon for the type)
// gives way to the folder or document symbol in `tint`.
void paintItemIcon(QPainter& p, const QRectF& rect, const FileItem& item, const QColor& tint);
// `text` wrapped at word boundaries (inside a word only when one does not fit) into `width`, at most
// `maxLines` lines, the last cut at its tail when more would follow.
QStringList limitedLines(const QString& text, const QFont& font, double width, int maxLines);

}  // namespace navrillo
