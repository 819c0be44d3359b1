// Helpers of the cloud tests: the Secret Service check, a job queue whose slots a test can hold,
// and the local HTTP server of the download tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "cloud/keychain_store.hpp"
#include "foundation/support.hpp"
#include "support/paths.hpp"
#include "tools/job_queue.hpp"

namespace navrillo::test {

// Keychain cases need a Secret Service (dbus-run-session with an unlocked gnome-keyring-daemon).
inline std::optional<std::string> keychainUnavailable() {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return "no D-Bus session bus";
  const QString probe = QStringLiteral("probe.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (auto r = KeychainStore::set(QStringLiteral("x"), probe); !r)
    return "no usable Secret Service: " + r.error().localizedDescription().toStdString();
  (void)KeychainStore::remove(probe);
  return std::nullopt;
}

#define NAVRILLO_REQUIRE_KEYCHAIN()                                               \
  do {                                                                            \
    if (auto why = ::navrillo::test::keychainUnavailable()) GTEST_SKIP() << *why; \
  } while (0)

// Takes both slots of a job queue with jobs that run until released.
class HeldSlots {
 public:
  explicit HeldSlots(NativeFileJobCenter& center) {
    for (int i = 0; i < 2; ++i)
      center.perform(
          QUuid::createUuid(), QStringLiteral("hold"), {}, {}, NativeFileJobCenter::Kind::server,
          [this](std::shared_ptr<FileJobTask> t) { tasks_.push_back(t); }, [](FileJobResult) {});
    waitUntil([this] { return tasks_.size() == 2; });
  }
  ~HeldSlots() { release(); }
  void release() {
    for (auto& t : tasks_) t->succeed();
    tasks_.clear();
  }

 private:
  std::vector<std::shared_ptr<FileJobTask>> tasks_;
};

// download_peer.py on 127.0.0.1, stopped (and thawed first) when the fixture goes.
class DownloadPeer {
 public:
  DownloadPeer() {
    log_ = dir_.filePath(QStringLiteral("requests.log"));
    const QString script = QString::fromStdString(testsupport::source_dir()) +
                           QStringLiteral("/tests/navrillo/cloud/download_peer.py");
    process_.start(QStringLiteral("/usr/bin/python3"), {script, log_});
    if (process_.waitForReadyRead(10000)) port_ = process_.readLine().trimmed().toInt();
  }
  ~DownloadPeer() {
    thaw();
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool running() const { return port_ > 0; }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
  }
  QStringList requests() const {
    return QString::fromUtf8(readFile(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  void freeze() {
    ::kill(pid_t(process_.processId()), SIGSTOP);
    frozen_ = true;
  }
  void thaw() {
    if (frozen_) ::kill(pid_t(process_.processId()), SIGCONT);
    frozen_ = false;
  }

 private:
  QTemporaryDir dir_;
  QString log_;
  QProcess process_;
  int port_ = 0;
  bool frozen_ = false;
};

}  // namespace navrillo::test
