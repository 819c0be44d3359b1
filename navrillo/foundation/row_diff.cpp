#include "foundation/row_diff.hpp"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <optional>
#include <vector>

namespace navrillo {

namespace {

// The identity an item keeps across listings.
const QString& keyOf(const FileItem& item) {
  return item.url;
}

// Runs of consecutive rows as ranges, in the order of `rows` (ascending).
QList<RowRange> ranges(const std::vector<qsizetype>& rows) {
  QList<RowRange> out;
  for (qsizetype row : rows) {
    if (!out.isEmpty() && out.last().first + out.last().count == row)
      ++out.last().count;
    else
      out.append({row, 1});
  }
  return out;
}

// The positions in `values` of one longest strictly increasing subsequence (patience sorting).
std::vector<bool> longestIncreasing(const std::vector<qsizetype>& values) {
  std::vector<qsizetype> tails;  // index into values of the smallest tail of each length
  std::vector<qsizetype> previous(values.size(), -1);
  for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                               [&](qsizetype tail, qsizetype v) { return values[tail] < v; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end())
      tails.push_back(i);
    else
      *at = i;
  }
  std::vector<bool> inRun(values.size(), false);
  for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i]) inRun[i] = true;
  return inRun;
}

}  // namespace

bool sameContents(const FileItem& a, const FileItem& b) {
  return a.url == b.url && a.name == b.name && a.isDirectory == b.isDirectory && a.isPackage == b.isPackage &&
         a.isSymbolicLink == b.isSymbolicLink && a.isHidden == b.isHidden && a.size == b.size &&
         a.modified == b.modified && a.addedOn == b.addedOn && a.contentType == b.contentType &&
         a.posixPermissions == b.posixPermissions;
}

namespace {

// The diff of a permutation: `newRow[i]` is where the old row i went.
RowDiff permuted(const SameRow& same, QList<qsizetype> newRow, bool sameOrder) {
  RowDiff diff;
  std::vector<qsizetype> changed;
  for (qsizetype i = 0; i < newRow.size(); ++i)
    if (!same(i, newRow[i])) changed.push_back(newRow[i]);
  std::sort(changed.begin(), changed.end());
  diff.changed = ranges(changed);
  if (!sameOrder) diff.moved = std::move(newRow);
  return diff;
}

// A new order of the same items (a sort) holds copies of the old ones, whose URLs share their text:
// the permutation is found by the text's address, without hashing every path. Nothing when any
// URL does not share its text with exactly one old row (a new listing, a repeat).
std::optional<RowDiff> permutedSharing(const QList<FileItem>& before, const QList<FileItem>& after) {
  const QChar* first = after.first().url.constData();
  if (after.first().url.isEmpty() || std::none_of(before.begin(), before.end(), [&](const FileItem& i) {
        return i.url.constData() == first;
      }))
    return std::nullopt;
  QHash<const QChar*, qsizetype> oldRow;
  oldRow.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) oldRow.insert(before[i].url.constData(), i);
  if (oldRow.size() != before.size()) return std::nullopt;
  QList<qsizetype> newRow(before.size(), -1);
  bool sameOrder = true;
  for (qsizetype j = 0; j < after.size(); ++j) {
    const auto it = oldRow.constFind(after[j].url.constData());
    // The same address with another length is another text.
    if (it == oldRow.constEnd() || newRow[*it] >= 0 || before[*it].url.size() != after[j].url.size())
      return std::nullopt;
    newRow[*it] = j;
    sameOrder = sameOrder && *it == j;
  }
  return permuted([&](qsizetype i, qsizetype j) { return sameContents(before[i], after[j]); },
                  std::move(newRow), sameOrder);
}

}  // namespace

RowDiff diffByUrl(const QList<FileItem>& before, const QList<FileItem>& after, Reorder reorder) {
  // The same items (one list shared): no index is needed.
  if (before.size() == after.size() && before.constData() == after.constData()) return {};
  if (reorder == Reorder::permute && before.size() == after.size() && !before.isEmpty())
    if (std::optional<RowDiff> shared = permutedSharing(before, after)) return *shared;
  return diffByKey(
      before.size(), after.size(), [&](qsizetype i) { return QStringView(keyOf(before[i])); },
      [&](qsizetype j) { return QStringView(keyOf(after[j])); },
      [&](qsizetype i, qsizetype j) { return sameContents(before[i], after[j]); }, reorder);
}

RowDiff diffByKey(qsizetype beforeCount, qsizetype afterCount, const RowKey& beforeKey,
                  const RowKey& afterKey, const SameRow& same, Reorder reorder) {
  RowDiff diff;
  if (beforeCount == 0 || afterCount == 0) {
    if (beforeCount > 0) diff.removed.append({0, beforeCount});
    if (afterCount > 0) diff.inserted.append({0, afterCount});
    return diff;
  }
  QHash<QStringView, qsizetype> oldRow;
  oldRow.reserve(beforeCount);
  for (qsizetype i = 0; i < beforeCount; ++i) oldRow.insert(beforeKey(i), i);

  // The same items in another order: one permutation, found without the ordered run below (a new
  // sort of a large folder would otherwise pay for a diff the view cannot use).
  if (reorder == Reorder::permute && beforeCount == afterCount && oldRow.size() == beforeCount) {
    QList<qsizetype> newRow(beforeCount, -1);
    bool permutation = true, sameOrder = true;
    for (qsizetype j = 0; j < afterCount; ++j) {
      const auto it = oldRow.constFind(afterKey(j));
      // A URL that is new, or one that repeats (so another one is missing).
      permutation = it != oldRow.constEnd() && newRow[*it] < 0;
      if (!permutation) break;
      newRow[*it] = j;
      sameOrder = sameOrder && *it == j;
    }
    if (permutation) return permuted(same, std::move(newRow), sameOrder);
  }

  QSet<QStringView> newKeys;
  newKeys.reserve(afterCount);
  for (qsizetype j = 0; j < afterCount; ++j) newKeys.insert(afterKey(j));
  if (oldRow.size() != beforeCount || newKeys.size() != afterCount) {
    diff.removed.append({0, beforeCount});
    diff.inserted.append({0, afterCount});
    return diff;
  }
  newKeys = {};

  // The new rows whose item was there before, with the old row of each, in new order.
  std::vector<qsizetype> commonNew, commonOld;
  for (qsizetype j = 0; j < afterCount; ++j) {
    const auto it = oldRow.constFind(afterKey(j));
    if (it == oldRow.constEnd()) continue;
    commonNew.push_back(j);
    commonOld.push_back(*it);
  }
  oldRow = {};
  const std::vector<bool> stays = longestIncreasing(commonOld);

  std::vector<bool> oldKept(beforeCount, false), newKept(afterCount, false);
  std::vector<qsizetype> changed;
  for (size_t k = 0; k < stays.size(); ++k) {
    if (!stays[k]) continue;
    oldKept[commonOld[k]] = true;
    newKept[commonNew[k]] = true;
    if (!same(commonOld[k], commonNew[k])) changed.push_back(commonNew[k]);
  }
  std::vector<qsizetype> removed, inserted;
  for (qsizetype i = 0; i < beforeCount; ++i)
    if (!oldKept[i]) removed.push_back(i);
  for (qsizetype j = 0; j < afterCount; ++j)
    if (!newKept[j]) inserted.push_back(j);
  diff.removed = ranges(removed);
  std::reverse(diff.removed.begin(), diff.removed.end());
  diff.inserted = ranges(inserted);
  diff.changed = ranges(changed);
  return diff;
}

}  // namespace navrillo
