// The colours a row of the list and a cell of the grid share: the selection fill (the accent's
// while the pane is active, a quiet one otherwise), the hover fill and the text on them.
#pragma once

#include <QColor>
#include <QRectF>
#include <QSize>
#include <QString>
#include <optional>

#include "foundation/theme.hpp"

namespace navrillo {

struct ItemLook {
  bool selected = false;
  bool active = false;
  bool hovered = false;

  std::optional<QColor> fill(const Palette& palette) const {
    if (selected) return active ? palette.selection : palette.selectionInactive;
    if (hovered) return palette.surfaceHover;
    return std::nullopt;
  }
  QColor text(const Palette& palette) const {
    return selected && active ? palette.textOnSelection : palette.textPrimary;
  }
  QColor secondary(const Palette& palette) const {
    if (!(selected && active)) return palette.textSecondary;
    QColor c = palette.textOnSelection;
    c.setAlphaF(c.alphaF() * 0.8f);
    return c;
  }
  // A hidden item draws its icon at half strength and its name at 0.6; a dragged one at 0.4.
  static constexpr double kHiddenIconOpacity = 0.5;
  static constexpr double kHiddenNameOpacity = 0.6;
  static constexpr double kDraggedOpacity = 0.4;
};

// A picture of `size` fitted into `box` and centred there, its proportions kept.
inline QRectF aspectFitted(const QRectF& box, QSize size) {
  if (size.isEmpty()) return box;
  const QSizeF fitted = QSizeF(size).scaled(box.size(), Qt::KeepAspectRatio);
  return QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

}  // namespace navrillo
