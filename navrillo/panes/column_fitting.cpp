/*
 * Holds the fixed measures of the optional columns and picks those that fit, spending the width by
 * priority and returning the result in display order.
 */
#include "panes/column_fitting.hpp"

namespace navrillo {

const FileColumnSpec& columnSpec(FileColumn column) {
  // Indexed by the enum's numeric value, so the rows must follow the order of those values.
  static const std::array<FileColumnSpec, 4> specs{{
      {FileColumn::size, 88, 0, SortKey::size, true},
      {FileColumn::modified, 150, 8, SortKey::modified, false},
      {FileColumn::firstSaved, 150, 8, std::nullopt, false},
      {FileColumn::kind, 110, 8, SortKey::kind, false},
  }};
  return specs[size_t(column)];
}

QList<FileColumn> fitting(double width, const QSet<FileColumn>& chosen) {
  static constexpr std::array priority{FileColumn::size, FileColumn::modified, FileColumn::kind,
                                       FileColumn::firstSaved};
  double room = width - kListPadding;
  QSet<FileColumn> kept;
  for (FileColumn c : priority) {
    if (!chosen.contains(c)) continue;
    const FileColumnSpec& s = columnSpec(c);
    room -= s.width + s.spacing;
    // With all four chosen at width 500, room goes 480, 392, 234, then 116 for kind, which is
    // below 132: size and modified stay.
    if (room < kMinimumNameWidth) break;
    kept.insert(c);
  }
  QList<FileColumn> out;
  for (FileColumn c : kFileColumns)
    if (kept.contains(c)) out.append(c);
  return out;
}

}  // namespace navrillo
