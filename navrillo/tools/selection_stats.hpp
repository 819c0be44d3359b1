// Totals of the selected items for the inspectors: size, file and folder counts and the five
// largest selected items, from a walk bounded by a 6-second budget and stopped by a `CancelFlag`.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "tools/cancel_flag.hpp"

namespace navrillo {

class SelectionStats : public QObject {
  Q_OBJECT
 public:
  struct Entry {
    QString id;
    QString name;
    qint64 size = 0;
    bool isDirectory = false;
    bool operator==(const Entry&) const = default;
  };
  struct Summary {
    qint64 totalSize = 0;
    int fileCount = 0;
    int folderCount = 0;
    QList<Entry> largest;
    bool truncated = false;
    bool isComputing = true;
    bool isPartial() const { return truncated || isComputing; }
  };
  // Elapsed time since the walk began; the budget is compared with it before every entry.
  using Elapsed = std::function<std::chrono::milliseconds()>;
  static constexpr std::chrono::milliseconds kBudget{6000};

  explicit SelectionStats(QObject* parent = nullptr);
  ~SelectionStats() override;

  const Summary& summary() const { return summary_; }
  void measure(const QList<QString>& urls);
  void cancel();
  static Summary compute(const QList<QString>& urls, const CancelFlag& flag, const Elapsed& elapsed = {});
  // Test seam: the clock the next measurements read.
  void setElapsed(Elapsed elapsed) { elapsed_ = std::move(elapsed); }

 Q_SIGNALS:
  void summaryChanged();

 private:
  Summary summary_;
  std::shared_ptr<int> task_;
  std::shared_ptr<CancelFlag> flag_ = std::make_shared<CancelFlag>();
  Elapsed elapsed_;
};

}  // namespace navrillo
