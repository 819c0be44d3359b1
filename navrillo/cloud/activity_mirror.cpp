/*
 * Rebuilds the activity list from the center's other rows and the unfinished transfers and
 * downloads.
 */
#include "cloud/activity_mirror.hpp"

#include <QFileInfo>

namespace navrillo {

void mirrorActivities(ActivityCenter& center, const QList<Transfer>& transfers,
                      const QList<DownloadManager::Job>& downloads) {
  QList<Activity> rows;
  // Earlier backup and download rows are dropped here, so repeated calls do not pile them up and
  // finished ones disappear.
  for (const Activity& a : center.activities())
    if (a.kind != Activity::Kind::backup && a.kind != Activity::Kind::download) rows.append(a);
  for (const Transfer& t : transfers) {
    if (t.state.isFinished()) continue;
    std::optional<double> fraction;
    // With a total below 1 the row carries no fraction at all.
    if (t.total >= 1) fraction = t.fraction();
    rows.append({t.id, Activity::Kind::backup, QFileInfo(t.source).fileName(), t.targetName, fraction, false});
  }
  for (const DownloadManager::Job& j : downloads) {
    if (j.state.isFinished()) continue;
    std::optional<double> fraction;
    if (j.expected >= 1) fraction = j.fraction();
    rows.append({j.id, Activity::Kind::download, j.fileName, j.url.host(), fraction, false});
  }
  center.replace(std::move(rows));
}

}  // namespace navrillo
