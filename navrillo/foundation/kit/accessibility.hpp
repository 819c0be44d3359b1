// What assistive technologies learn of the kit's controls: a panel tile is one element named by its
// title (and subtitle), a button only when it has a primary action, with its accessory's named
// action; a gauge's value is its text; a section header is a heading; the tile buttons are not announced at
// all.
#pragma once

namespace navrillo {

// Installs the kit's accessibility factory once; the controls call it when they are made.
void installKitAccessibility();

}  // namespace navrillo
