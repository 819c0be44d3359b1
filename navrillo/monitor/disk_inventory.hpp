// The system monitor's picture of the home volume: capacity, the trash, the largest files and the
// sizes of the home folder's top-level folders (kept between runs), one scan at a time, and moving
// chosen files to the trash. Main thread only; the walks run on the thread pool.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

#include "foundation/defaults.hpp"
#include "monitor/disk_scanner.hpp"

namespace navrillo {

struct DiskEntry {
  QString url;  // absolute path
  qint64 size = 0;
  std::optional<QString> subtitle;
  bool isPartial = false;
  QString name() const;
  bool operator==(const DiskEntry&) const = default;
};

struct TrashResult {
  int moved = 0;
  qint64 bytes = 0;
  int failed = 0;
  bool operator==(const TrashResult&) const = default;
};

// The outcome of the last emptying of the trash: how many of the listed items went, and the ones
// that could not be removed.
struct EmptyTrashResult {
  int removed = 0;
  QStringList left;
  bool operator==(const EmptyTrashResult&) const = default;
};

// The saved folder scan: "brevane.files.folderScan" holds the entries as JSON text (an array of
// objects with "url" as a file URL, "size", "isPartial" and an optional "subtitle"), and
// "brevane.files.folderScanDate" when it was written.
struct FolderScanStore {
  static QList<DiskEntry> read(const Defaults& d);
  static void write(const Defaults& d, const QList<DiskEntry>& entries);
  static std::optional<QDateTime> date(const Defaults& d);
};

class DiskInventory : public QObject {
  Q_OBJECT
 public:
  struct Timings {
    int sweepDelayMs = 20000;
    double waitLimitSeconds = 900;
    int pollMs = 500;
  };

  DiskInventory(Defaults defaults, QString home, QString trash, Timings timings, QObject* parent = nullptr);
  DiskInventory(Defaults defaults, QObject* parent = nullptr);  // the user's home and trash
  ~DiskInventory() override;

  const QList<DiskEntry>& largest() const { return largest_; }
  const QList<DiskEntry>& folders() const { return folders_; }
  const TrashInfo& trash() const { return trash_; }
  const VolumeFacts& facts() const { return facts_; }
  bool isScanning() const { return isScanning_; }
  const std::optional<TrashResult>& lastTrashResult() const { return lastTrashResult_; }
  // The items at the top of the trash, largest first (the place each was deleted from as subtitle),
  // as last listed; listing runs after each change of the trash and on request.
  const QList<DiskEntry>& trashItems() const { return trashItems_; }
  bool isListingTrash() const { return isListingTrash_; }
  bool isEmptyingTrash() const { return isEmptyingTrash_; }
  const std::optional<EmptyTrashResult>& lastEmptyResult() const { return lastEmptyResult_; }
  int cancelStamp() const { return cancelStamp_; }

  void refreshFacts();
  void scanLargest(int limit = 25, DiskPace pace = DiskPace::manual);
  void scanFolders(DiskPace pace = DiskPace::manual);
  void cancel();
  void startBackgroundSweep();
  // `done` runs on the main thread once the files are moved and the lists updated.
  void moveToTrash(const QStringList& paths, std::function<void(TrashResult)> done = {});
  void clearTrashResult();
  void listTrash();
  // Deletes for good the listed trash items among `paths` (only those: what arrived in the trash
  // since the listing stays), then lists the trash again; `done` runs on the main thread after that.
  // Ignored while an emptying runs.
  void emptyTrash(const QStringList& paths, std::function<void(EmptyTrashResult)> done = {});
  void clearEmptyResult();

  // The largest-files threshold (100 MB by length); tests lower it.
  void setLargestThreshold(qint64 bytes) { threshold_ = bytes; }
  qint64 largestThreshold() const { return threshold_; }
  // A largest-files scan has run to its end (and may have found nothing).
  bool hasScannedLargest() const { return scannedLargest_; }
  // Whether one path may be moved: not protected, a regular file of this user, not immutable.
  static bool mayTrash(const DiskScanner::Rules& rules, const QString& path);

 Q_SIGNALS:
  void changed();
  // The sweep has waited for the largest-files scan and started a folder scan or not.
  void sweepDecided(bool scansFolders);

 private:
  void upsertFolder(const DiskEntry& entry);
  void waitForIdle(double waited, std::function<void()> then);
  void setScanning(bool on);
  // A fresh flag for a new scan, or none while one runs.
  std::optional<CancelFlag> beginScan();

  Defaults defaults_;
  DiskScanner::Rules rules_;
  QString trashFolder_;
  Timings timings_;
  qint64 threshold_ = 100'000'000;
  bool scannedLargest_ = false;
  QList<DiskEntry> largest_, folders_;
  TrashInfo trash_;
  VolumeFacts facts_;
  bool isScanning_ = false;
  std::optional<TrashResult> lastTrashResult_;
  QList<DiskEntry> trashItems_;
  bool isListingTrash_ = false, isEmptyingTrash_ = false;
  int trashListing_ = 0;
  std::optional<EmptyTrashResult> lastEmptyResult_;
  CancelFlag flag_;
  int factsGeneration_ = 0;
  bool sweepStarted_ = false;
  int cancelStamp_ = 0;
};

}  // namespace navrillo
