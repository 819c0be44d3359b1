// What the schedule window and job editor tests share: a data folder with the real account store
// (its mounts as the test lists them), the real transfer queue and schedule store, the host's
// owner named, and a stand-in for the shell's folder chooser that hands the test its callbacks.
#pragma once

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "backup/job_editor.hpp"
#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/defaults.hpp"
#include "foundation/user_defaults.hpp"
#include "support.hpp"

namespace navrillo::test {

// The factory's callback holds this object's address, so it must outlive the editors that use it.
// Nothing is picked by itself: a test calls `pick` or `cancel` of the last entry in `opened`.
struct ChooserStandIn {
  struct Opened {
    QString title, start;
    bool allowsFiles = false, allowsMultiple = false;
    std::function<void(QList<QString>)> pick;
    std::function<void()> cancel;
  };
  QList<Opened> opened;
  JobEditor::ChooserFactory factory() {
    return [this](const QString& title, bool files, bool multiple, const QString& start,
                  std::function<void(QList<QString>)> pick, std::function<void()> cancel) -> QWidget* {
      opened.append({title, start, files, multiple, std::move(pick), std::move(cancel)});
      // Has no parent, so whoever calls the factory takes over the widget.
      return new QLabel(title);
    };
  }
};

// Member order matters: the paths need `dir`, and the account store, transfers, queue and schedule
// each build on members above them and are destroyed before those.
struct ScheduleViews {
  QTemporaryDir dir;
  UserDefaults defaultsStore{dir.filePath("defaults.json")};
  Defaults defaults{defaultsStore};
  LocalizationManager texts{defaults, AppLanguage::en};
  QString data = dir.filePath("data/Navrillo");
  QString hostStore = dir.filePath("data/brevane-store.json");
  QList<CloudMount> mounts;
  BackgroundScheduler::Status agentStatus = BackgroundScheduler::Status::notRegistered();
  // When set, answers in place of `agentStatus`. It is looked up at each call, so a test can set
  // it after the store was built.
  std::function<BackgroundScheduler::Status(bool)> agent;
  CloudAccountStore cloud{data + "/remotes.json", [this] { return mounts; }};
  NativeFileJobCenter jobs;
  TransferManager transfers{cloud, jobs};
  TransferManagerQueue queue{transfers};
  std::unique_ptr<ScheduleStore> schedule;
  ChooserStandIn chooser;

  ScheduleViews() {
    QDir().mkpath(data);
    writeHostStore(hostStore, {{"admin1", "admin"}});
    NativeFileOwner::set(QStringLiteral("admin1"), hostStore);
    makeStore();
  }
  ~ScheduleViews() { NativeFileOwner::set(std::nullopt, std::nullopt); }
  // Tests call this again after writing jobs.json, so that a new store starts from that file.
  void makeStore() {
    ScheduleStore::Setup setup;
    setup.fileURL = data + "/jobs.json";
    setup.hostStorePath = hostStore;
    setup.agent = [this](bool wanted) { return agent ? agent(wanted) : agentStatus; };
    schedule = std::make_unique<ScheduleStore>(&queue, setup);
  }
  QString folder(const QString& rel) {
    QDir().mkpath(dir.filePath(rel));
    return QDir::cleanPath(dir.filePath(rel));
  }
  // Accounts as "remotes.json" holds them, read again as after a restore.
  void setAccounts(const QList<RemoteAccount>& accounts) {
    // The file must be in place before the reload reads it.
    writeFile(cloud.fileURL(), encodeRemoteAccounts(accounts));
    DataFiles::replaced();
    cloud.reloadIfReplaced();
  }
  void setMounts(QList<CloudMount> list) {
    // Set first, because the account store's callback reads `mounts` when it refreshes.
    mounts = std::move(list);
    cloud.refreshMounts();
  }
  static CloudMount mount(const QString& path, CloudProvider provider, std::optional<QString> account = {}) {
    CloudMount m;
    m.id = m.url = path;
    m.provider = provider;
    m.account = std::move(account);
    return m;
  }
  BackupJob ownedJob(const QString& name, const QString& target) {
    return owned(job(name, target), "admin1", hostStore);
  }
};

// The asserts leave only this function: on a null or disabled button the failure is recorded and
// no click is sent, but the calling test goes on.
inline void press(QAbstractButton* b) {
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isEnabled()) << b->text().toStdString();
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

}  // namespace navrillo::test
