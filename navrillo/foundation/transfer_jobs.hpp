// Where a copy or move of the application state shows its row with bytes, rate and Cancel: the
// module's file job queue, which lies in a layer above and is handed to the state as this.
#pragma once

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace navrillo {

class TransferJobs {
 public:
  // One transfer's row. `isCancelled` may be asked on any thread; the rest on the main thread.
  class Run {
   public:
    virtual ~Run() = default;
    virtual bool isCancelled() const = 0;
    virtual void progress(qint64 done, qint64 total) = 0;
    // Records the end once: failed with a text, cancelled, or neither (done).
    virtual void end(const std::optional<QString>& failure, bool cancelled) = 0;
  };
  virtual ~TransferJobs() = default;
  // A running row for a transfer that starts now (a local copy does not wait for a slot).
  virtual std::shared_ptr<Run> begin(const QUuid& id, const QString& label, const QString& source,
                                     const QString& target) = 0;
};

}  // namespace navrillo
