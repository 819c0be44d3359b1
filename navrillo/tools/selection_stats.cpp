/*
 * Adds up the sizes and counts of a selection away from the calling code and publishes the result
 * through a signal. `measure` cancels the previous run, announces an empty summary still marked as
 * computing, then hands `compute` to a detached task. `compute` touches no member, so it works on
 * copies of the paths and clock plus a shared cancel flag. Its result replaces `summary_` if the
 * run is still current.
 */
#include "tools/selection_stats.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QPointer>
#include <algorithm>

#include "foundation/background.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "tools/tree_walk.hpp"

namespace navrillo {
namespace {

// Keeps the list sorted by falling size, with ties in order of arrival: adding 5 to 9, 7, 5, 3, 1
// puts it after the earlier 5 and drops the 1.
void insertLargest(QList<SelectionStats::Entry>& list, SelectionStats::Entry entry) {
  list.append(std::move(entry));
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.size > b.size; });
  if (list.size() > 5) list.resize(5);
}

}  // namespace

SelectionStats::SelectionStats(QObject* parent) : QObject(parent) {}

SelectionStats::~SelectionStats() {
  cancel();
}

void SelectionStats::cancel() {
  // The flag ends the walk early; dropping the token makes a result already on its way be ignored.
  flag_->cancel();
  task_.reset();
}

void SelectionStats::measure(const QList<QString>& urls) {
  cancel();
  summary_ = Summary{};
  if (urls.isEmpty()) {
    summary_.isComputing = false;
    Q_EMIT summaryChanged();
    return;
  }
  Q_EMIT summaryChanged();
  // A fresh flag for each run, since the old one must stay cancelled for a walk still holding it.
  flag_ = std::make_shared<CancelFlag>();
  auto token = std::make_shared<int>(0);
  task_ = token;
  std::weak_ptr<int> weakToken = token;
  QPointer<SelectionStats> self(this);
  detached([urls, flag = flag_,
            elapsed = elapsed_] { return std::make_pair(compute(urls, *flag, elapsed), flag); },
           [self, weakToken](std::pair<Summary, std::shared_ptr<CancelFlag>> done) {
             if (!self || weakToken.expired() || done.second->isCancelled()) return;
             self->summary_ = std::move(done.first);
             self->task_.reset();
             Q_EMIT self->summaryChanged();
           });
}

SelectionStats::Summary SelectionStats::compute(const QList<QString>& urls, const CancelFlag& flag,
                                                const Elapsed& given) {
  const auto start = std::chrono::steady_clock::now();
  const Elapsed elapsed = given ? given : [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  Summary s;
  s.isComputing = false;
  bool stopped = false;
  const auto overBudget = [&] { return flag.isCancelled() || elapsed() > kBudget; };
  for (const QString& url : urls) {
    if (overBudget()) {
      stopped = true;
      break;
    }
    struct stat st {};
    // stat follows links, so a selected link counts as its target; a path that cannot be read is
    // skipped.
    if (::stat(NativePath::encode(url).constData(), &st) != 0) continue;
    const QString name = FileSystemService::lastComponent(url);
    if (S_ISDIR(st.st_mode)) {
      ++s.folderCount;
      qint64 sum = 0;
      // Hidden files count; links are neither followed nor counted.
      const TreeWalkResult r = walkTree(url, TreeWalkOptions{false, true, true, false}, [&](const TreeEntry& e) {
        if (overBudget()) return false;
        if (e.type == TreeEntry::Type::directory) {
          ++s.folderCount;
        } else if (e.type == TreeEntry::Type::file) {
          ++s.fileCount;
          sum += e.size;
          s.totalSize += e.size;
        }
        return true;
      });
      // A walk cut short still enters its folder, with the bytes counted so far.
      insertLargest(s.largest, Entry{url, name, sum, true});
      if (r.stopped) {
        stopped = true;
        break;
      }
    } else {
      const qint64 size = qint64(st.st_size);
      ++s.fileCount;
      s.totalSize += size;
      insertLargest(s.largest, Entry{url, name, size, false});
    }
  }
  s.truncated = stopped;
  return s;
}

}  // namespace navrillo
