// The shell's folder reads: each listing runs on a pool of the shell's own, never on the main thread,
// and its answer comes back to the main thread through a queued call guarded by the asking object.
// A read that has not answered by its deadline (a frozen network mount, a dead FUSE daemon) is
// answered as timed out; whatever it returns later is dropped. A frozen read holds one of the pool's
// threads, not one of the process's shared pool, so it cannot starve the other models' work.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <functional>

#include "cloud/accounts.hpp"
#include "foundation/file_system.hpp"

namespace navrillo {

struct FolderRead {
  FsResult<QList<FileItem>> result = QList<FileItem>{};
  bool timedOut = false;
  // The listing, or nothing when the read failed or timed out.
  QList<FileItem> itemsOrEmpty() const { return !timedOut && result ? *result : QList<FileItem>{}; }
};

class FolderReads {
 public:
  using Lister = std::function<FsResult<QList<FileItem>>(const QString& folder, bool includeHidden)>;
  using Done = std::function<void(FolderRead)>;

  static FolderReads& shared();
  // Seams: how a folder is listed (FileSystemService::contents unless set) and the deadline.
  void setLister(Lister lister) {
    lister_ = lister ? std::move(lister) : Lister(&FileSystemService::contents);
  }
  void setDeadlineMs(int ms) { deadlineMs_ = ms; }
  int deadlineMs() const { return deadlineMs_; }
  // How many pieces of work are running now; once none is, every answer has been posted.
  int running() const { return pool_->activeThreadCount(); }

  // How a listing comes back: sorted on the pool's thread, since sorting a large folder's names in
  // their natural order takes longer than a frame.
  enum class Order {
    navigableFirst,    // folders that are not packages, then the rest; names in natural order
    directoriesFirst,  // directories (packages too), then files; names in natural order
  };
  // Lists `folder` without its hidden entries, in `order`; `done` runs on the main thread once, with
  // the listing or the timeout, and never after `receiver` is gone.
  void read(QObject* receiver, const QString& folder, Order order, Done done);
  // Any other work that may block on the file system (favourites, volumes), with the same rules;
  // `done` receives nothing when the deadline passed first.
  void run(QObject* receiver, std::function<QVariant()> work,
           std::function<void(std::optional<QVariant>)> done);

 private:
  FolderReads();
  QThreadPool* pool_;
  Lister lister_ = &FileSystemService::contents;
  int deadlineMs_ = 10000;
};

// Detects the cloud mounts on the read pool and hands the result to `cloud` on the main thread. The
// result is the store's, not the caller's, and one that a later refresh overtook is dropped; a
// detection that hangs past the deadline publishes nothing.
void refreshMountsOffTheMainThread(CloudAccountStore& cloud);

// Folders before files when `navigableFirst` (directories that are not packages), else directories
// (packages included) first; then names in their natural order. Stable.
void sortFolderItems(QList<FileItem>& items, bool navigableFirst);

}  // namespace navrillo
