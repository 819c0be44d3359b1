#include "shell/detail/folder_reads.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "foundation/background.hpp"
#include "foundation/pane_model.hpp"

namespace navrillo {

FolderReads& FolderReads::shared() {
  static FolderReads reads;
  return reads;
}

// The pool is never destroyed: a read stuck in the kernel must not hold up the process's exit.
FolderReads::FolderReads() : pool_(new QThreadPool) {
  pool_->setMaxThreadCount(6);
}

void FolderReads::run(QObject* receiver, std::function<QVariant()> work,
                      std::function<void(std::optional<QVariant>)> done) {
  // Settled on the main thread only: by the answer or by the deadline, whichever comes first.
  auto settled = std::make_shared<bool>(false);
  QPointer<QObject> guard(receiver);
  // The deadline is the receiver's own timer, gone with the receiver or with the answer: a settled
  // read must not keep `done` (and the listing it holds) alive until a deadline that no longer counts.
  QPointer<QTimer> deadline = new QTimer(receiver);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, deadline, [settled, done, deadline] {
    deadline->deleteLater();
    if (*settled) return;
    *settled = true;
    done(std::nullopt);
  });
  deadline->start(deadlineMs_);
  // A read that throws gives no answer: its deadline settles it.
  pool_->start(guardedTask([work = std::move(work), done, settled, guard, deadline] {
    QVariant value = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done, settled, guard, deadline, value = std::move(value)] {
          if (!guard || *settled) return;
          *settled = true;
          if (deadline) deadline->deleteLater();
          done(value);
        },
        Qt::QueuedConnection);
  }));
}

void FolderReads::read(QObject* receiver, const QString& folder, Order order, Done done) {
  auto holder = std::make_shared<FsResult<QList<FileItem>>>();
  run(
      receiver,
      [lister = lister_, folder, holder, order] {
        *holder = lister(folder, false);
        if (*holder) sortFolderItems(**holder, order == Order::navigableFirst);
        return QVariant(true);
      },
      [holder, done = std::move(done)](std::optional<QVariant> answered) {
        FolderRead read;
        if (answered)
          read.result = std::move(*holder);
        else
          read.timedOut = true;
        done(std::move(read));
      });
}

void sortFolderItems(QList<FileItem>& items, bool navigableFirst) {
  std::stable_sort(items.begin(), items.end(), [navigableFirst](const FileItem& a, const FileItem& b) {
    const bool fa = navigableFirst ? a.isNavigable() : a.isDirectory;
    const bool fb = navigableFirst ? b.isNavigable() : b.isDirectory;
    if (fa != fb) return fa;
    return naturalCompare(a.name, b.name) < 0;
  });
}

void refreshMountsOffTheMainThread(CloudAccountStore& cloud) {
  const quint64 ticket = cloud.beginMountRefresh();
  FolderReads::shared().run(
      &cloud,
      [detect = cloud.mountDetection()] {
        return QVariant::fromValue(detect ? detect() : QList<CloudMount>{});
      },
      [store = &cloud, ticket](std::optional<QVariant> v) {
        if (v) store->applyMounts(ticket, v->value<QList<CloudMount>>());
      });
}

}  // namespace navrillo
