// A folder read seam that holds chosen folders' reads until the test lets them go, as a frozen
// mount would, and puts the real lister and deadline back afterwards.
#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <atomic>
#include <memory>

#include "shell/detail/folder_reads.hpp"

namespace navrillo::test {

class HeldReads {
 public:
  explicit HeldReads(QSet<QString> held) : state_(std::make_shared<State>()) {
    state_->held = std::move(held);
    // The state is shared with the reads, which may outlive this object.
    FolderReads::shared().setLister([state = state_](const QString& folder, bool hidden) {
      ++state->started;
      if (state->held.contains(folder)) {
        ++state->waiting;
        state->gate.acquire();
        --state->waiting;
      }
      return FileSystemService::contents(folder, hidden);
    });
  }
  ~HeldReads() {
    releaseAll();
    FolderReads::shared().setLister({});
    FolderReads::shared().setDeadlineMs(10000);
  }
  int waiting() const { return state_->waiting; }
  int started() const { return state_->started; }
  void releaseAll() { state_->gate.release(1000); }

 private:
  struct State {
    QSet<QString> held;  // fixed before the first read
    QSemaphore gate;
    std::atomic<int> waiting = 0;
    std::atomic<int> started = 0;
  };
  std::shared_ptr<State> state_;
};

}  // namespace navrillo::test
