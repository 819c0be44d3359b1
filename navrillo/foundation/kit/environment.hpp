// The palette a control draws with travels down the widget tree the way a view environment value
// does: a widget draws with the palette set on itself or on its nearest ancestor, and with
// Palette::dark() when none of them was given one.
#pragma once

#include <QPainterPath>
#include <QWidget>

#include "foundation/theme.hpp"

namespace navrillo {

// Sets the palette for `root` and everything inside it, and repaints that subtree.
void setEnvironmentPalette(QWidget* root, const Palette& palette);
Palette environmentPalette(const QWidget* widget);
// The standard controls' roles (scroll bars, message boxes, menus) in the palette's colours.
QPalette widgetPalette(const Palette& palette);
// Keeps `root`'s palette, and its standard controls' palette, equal to the manager's palette in
// force, from now on. The windows opened from inside it (popovers, dialogs, message boxes) take the
// standard controls' palette too as they show, where they were given none of their own.
void followTheme(QWidget* root, ThemeManager& theme);
// A window that draws transparent corners or an arrow is also cut to `shape`: without a compositing
// manager the transparent part would show black.
void shapeWindow(QWidget& window, const QPainterPath& shape);

}  // namespace navrillo
