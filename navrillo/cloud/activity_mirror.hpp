// The activity list's rows for unfinished transfers ("backup") and running downloads ("download"),
// after the rows of every other kind.
#pragma once

#include <QList>

#include "cloud/downloads.hpp"
#include "cloud/transfer.hpp"
#include "foundation/activity.hpp"

namespace navrillo {

void mirrorActivities(ActivityCenter& center, const QList<Transfer>& transfers,
                      const QList<DownloadManager::Job>& downloads);

}  // namespace navrillo
