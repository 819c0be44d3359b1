// Which of the chosen optional list columns fit a width. The name column always shows and keeps at
// least 132 points; the optional columns give way in a fixed order as the list narrows (first saved
// first, then kind, then date modified, then size) and come back as it widens, whatever the user chose.
#pragma once

#include <QList>
#include <QSet>
#include <array>
#include <optional>

#include "foundation/app_state.hpp"

namespace navrillo {

struct FileColumnSpec {
  FileColumn column;
  double width;    // fixed width of the cell, points
  double spacing;  // leading inset before the cell
  std::optional<SortKey> sortKey;
  bool trailing;  // text aligned to the trailing edge
};

// Display order (also the order of the column menu).
inline constexpr std::array kFileColumns{FileColumn::size, FileColumn::modified, FileColumn::firstSaved,
                                         FileColumn::kind};
const FileColumnSpec& columnSpec(FileColumn column);

// What the name column keeps at least, and the list's own horizontal padding (10 on each side).
inline constexpr double kMinimumNameWidth = 132;
inline constexpr double kListPadding = 20;

// The chosen columns that fit `width`, in display order. The walk goes by priority and stops at the
// first chosen column that does not fit, so a lower-priority column never shows without the ones
// above it.
QList<FileColumn> fitting(double width, const QSet<FileColumn>& chosen);

}  // namespace navrillo
