// The server files model against the running core and a real sshd: every listing, copy, rename,
// new folder and removal goes through the core's file bridge, as in the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <cstring>

#include "embedding/detail/server_lists.hpp"
#include "embedding/nvl_embed.hpp"
#include "embedding/server_files_model.hpp"
#include "embedding/server_files_view.hpp"
#include "foundation/formatters.hpp"
#include "native_files/bridge.hpp"
#include "navrillo_abi.h"
#include "support/core_fixture.hpp"
#include "support/sftp_peer.hpp"
#include "support/slow_relay.hpp"
#include "tools/job_queue.hpp"

using namespace core_test;
using testsupport::SshdFixture;

namespace navrillo {
namespace {

bool waitUntil(const std::function<bool()>& done, int boundMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The peer's server, reached on `port` (a relay in front of its sshd) when given.
std::string addPeerServer(Core& c, testsupport::SftpPeer& peer, std::optional<int> port = std::nullopt) {
  auto auth = c.ok("add_auth", {{"input",
                                 {{"name", "files login"},
                                  {"kind", "password"},
                                  {"hint", SshdFixture::kUser},
                                  {"secret", SshdFixture::kPassword}}}});
  auto srv = c.ok("add_server", {{"input",
                                  {{"name", "files"},
                                   {"host", peer.sshd().host()},
                                   {"tags", json::array()},
                                   {"group", nullptr},
                                   {"os", "linux"},
                                   {"source", "manual"},
                                   {"isSandbox", false},
                                   {"access", json::array({{{"protocol", "ssh"},
                                                            {"port", port.value_or(peer.sshd().port())},
                                                            {"authId", auth["id"]}}})},
                                   {"metricSource", "ssh"},
                                   {"pollIntervalSec", 60}}}});
  return srv["id"];
}

struct Answers : ServerFilesDialogs {
  Collision collision = Collision::cancel;
  std::optional<QString> name;
  int collisions = 0;
  Collision askCollision(int count) override {
    collisions = count;
    return collision;
  }
  std::optional<QString> askName(const QString&, const QString&, const QString&) override { return name; }
  bool confirmRemove(int) override { return true; }
  bool replace = false;
  bool confirmReplace(const QString&) override { return replace; }
};

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QStringList names(const NativeFileRows& rows) {
  QStringList out;
  for (const NativeFileRow& r : rows) out.append(r.name);
  return out;
}

// Starts the model and shows the two folders, the server's in its remote pane.
void openBoth(NativeServerFilesModel& model, const QString& remote, const QString& local) {
  bool done = false;
  model.start([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  done = false;
  model.navigate(remote, true, [&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  done = false;
  model.navigate(local, false, [&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
}

TEST(ServerFilesCore, BrowsesCopiesAndChangesBothSidesThroughTheCore) {
  testsupport::SftpPeer peer;
  const QString remoteRoot = QString::fromStdString(peer.root());
  write(remoteRoot + "/report.txt", "from the server");
  QTemporaryDir localDir;
  write(localDir.path() + "/notes.txt", "from this computer");
  write(localDir.path() + "/report.txt", "old copy");

  Core c;
  c.register_admin();
  const std::string admin = c.ok("get_current_user")["id"];
  const std::string sid = addPeerServer(c, peer);
  const QString token = QString::fromStdString(native_files::surface(sid, admin));

  NativeServerFilesModel model(QString::fromStdString(sid), token, NVLEmbed::shared().jobs());
  Answers answers;
  model.setDialogs(&answers);
  bool done = false;
  model.start([&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
  EXPECT_EQ(model.path(true), QString("/home/") + SshdFixture::kUser);
  EXPECT_TRUE(model.writable());
  EXPECT_FALSE(model.member());

  auto go = [&](const QString& path, bool remote) {
    bool moved = false;
    model.navigate(path, remote, [&] { moved = true; });
    ASSERT_TRUE(waitUntil([&] { return moved; }));
  };
  go(remoteRoot, true);
  go(localDir.path(), false);
  EXPECT_EQ(names(model.rows(true)), QStringList{"report.txt"});
  EXPECT_EQ(names(model.rows(false)), (QStringList{"notes.txt", "report.txt"}));

  // A download onto an existing name asks first; Replace writes the server's bytes.
  answers.collision = ServerFilesDialogs::Collision::replace;
  model.setSelection(true, {remoteRoot + "/report.txt"});
  model.transfer(true);
  EXPECT_EQ(answers.collisions, 1);
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  ASSERT_TRUE(waitUntil([&] { return model.selection(true).isEmpty(); }));  // the refresh after the batch
  EXPECT_FALSE(model.error().has_value()) << model.error().value_or("").toStdString();
  EXPECT_EQ(readAll(localDir.path() + "/report.txt"), "from the server");

  // An upload; then the same file again, skipped as existing.
  model.setSelection(false, {localDir.path() + "/notes.txt"});
  model.transfer(false);
  ASSERT_TRUE(waitUntil([&] { return !model.busy() && names(model.rows(true)).contains("notes.txt"); }));
  EXPECT_EQ(readAll(remoteRoot + "/notes.txt"), "from this computer");
  write(localDir.path() + "/notes.txt", "changed here");
  answers.collision = ServerFilesDialogs::Collision::skipExisting;
  model.setSelection(false, {localDir.path() + "/notes.txt"});
  model.transfer(false);
  EXPECT_FALSE(model.busy());  // nothing left to copy
  EXPECT_EQ(readAll(remoteRoot + "/notes.txt"), "from this computer");
  // Replace chosen: the server's file takes the new bytes (OpenSSH replaces in one step).
  answers.collision = ServerFilesDialogs::Collision::replace;
  model.setSelection(false, {localDir.path() + "/notes.txt"});
  model.transfer(false);
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }));
  EXPECT_FALSE(model.error().has_value()) << model.error().value_or("").toStdString();
  EXPECT_EQ(readAll(remoteRoot + "/notes.txt"), "changed here");

  // Rename, new folder and removal on the server.
  model.setSelection(true, {remoteRoot + "/notes.txt"});
  answers.name = "renamed.txt";
  model.namedOperation(true, true);
  ASSERT_TRUE(waitUntil([&] { return names(model.rows(true)).contains("renamed.txt"); }));
  answers.name = "folder";
  model.namedOperation(true, false);
  ASSERT_TRUE(waitUntil([&] { return names(model.rows(true)).contains("folder"); }));
  EXPECT_TRUE(QFileInfo(remoteRoot + "/folder").isDir());
  model.setSelection(true, {remoteRoot + "/renamed.txt", remoteRoot + "/folder"});
  model.remove(true);
  ASSERT_TRUE(waitUntil([&] { return names(model.rows(true)) == QStringList{"report.txt"}; }));
  EXPECT_FALSE(QFileInfo::exists(remoteRoot + "/folder"));
  // A rename onto a file's name, with Replace chosen, replaces that file.
  write(remoteRoot + "/draft.txt", "the draft");
  go(remoteRoot, true);
  model.setSelection(true, {remoteRoot + "/draft.txt"});
  answers.name = "report.txt";
  answers.replace = true;
  model.namedOperation(true, true);
  ASSERT_TRUE(waitUntil([&] { return names(model.rows(true)) == QStringList{"report.txt"}; }));
  EXPECT_FALSE(model.error().has_value()) << model.error().value_or("").toStdString();
  EXPECT_EQ(readAll(remoteRoot + "/report.txt"), "the draft");

  // The core's own words reach the banner.
  go(remoteRoot + "/missing", true);
  ASSERT_TRUE(model.error().has_value());
  EXPECT_TRUE(model.error()->contains("missing")) << model.error()->toStdString();

  model.stop();
  NVLEmbed::shared().jobs().reset();
}

// A server that stops answering in the middle of a download: the job ends with the core's time-out
// within its bound, the banner says so, and the event loop keeps turning all the while (the bounds
// are hang guards, not speed targets).
TEST(ServerFilesCore, AFrozenServerEndsTheTransferWhileTheViewStaysResponsive) {
  testsupport::SftpPeer peer;
  const QString remoteRoot = QString::fromStdString(peer.root());
  write(remoteRoot + "/big.bin", QByteArray(64 * 1024 * 1024, 'b'));
  QTemporaryDir localDir;
  Core c;
  c.register_admin();
  const std::string admin = c.ok("get_current_user")["id"];
  const std::string sid = addPeerServer(c, peer);
  NativeServerFilesModel model(QString::fromStdString(sid),
                               QString::fromStdString(native_files::surface(sid, admin)),
                               NVLEmbed::shared().jobs());
  Answers answers;
  model.setDialogs(&answers);
  ASSERT_NO_FATAL_FAILURE(openBoth(model, remoteRoot, localDir.path()));

  int ticks = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start(50);
  model.setSelection(true, {remoteRoot + "/big.bin"});
  model.transfer(true);
  auto started = [&] {
    for (const QString& name : QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden))
      if (name.startsWith(".bv-download-")) return true;
    return false;
  };
  ASSERT_TRUE(waitUntil(started, 20000)) << "the download never started";
  peer.sshd().freeze_sessions();
  const int before = ticks;
  const bool ended = waitUntil([&] { return !model.busy(); }, 60000);
  peer.sshd().thaw_sessions();
  ASSERT_TRUE(ended) << "the stalled download did not end within 60 s";
  EXPECT_GT(ticks, before + 10);  // the main thread was never blocked on the server
  const auto& jobs = NVLEmbed::shared().jobs().jobs();
  ASSERT_FALSE(jobs.isEmpty());
  EXPECT_EQ(jobs.last().state.value, NativeFileJobCenter::StateCase::failed);
  EXPECT_FALSE(QFileInfo::exists(localDir.path() + "/big.bin"));
  model.stop();
  NVLEmbed::shared().jobs().reset();
}

// An upload over a slow link: while it runs, the view's job row tells how far it is (bytes done of
// all, the share and the rate), from the core's own count of what the server has taken.
TEST(ServerFilesCore, ALongUploadShowsItsBytesAndRateWhileItRuns) {
  testsupport::SftpPeer peer;
  testsupport::SlowRelay relay(peer.sshd().port(), 1024 * 1024);
  const QString remoteRoot = QString::fromStdString(peer.root());
  QTemporaryDir localDir;
  const QByteArray bytes(4 * 1024 * 1024, 'u');
  write(localDir.path() + "/big.bin", bytes);
  Core c;
  c.register_admin();
  const std::string admin = c.ok("get_current_user")["id"];
  const std::string sid = addPeerServer(c, peer, relay.port());
  NativeServerFilesModel model(QString::fromStdString(sid),
                               QString::fromStdString(native_files::surface(sid, admin)),
                               NVLEmbed::shared().jobs());
  Answers answers;
  model.setDialogs(&answers);
  ASSERT_NO_FATAL_FAILURE(openBoth(model, remoteRoot, localDir.path()));

  detail::ServerJobsModel rows(NVLEmbed::shared().jobs());
  auto stateOfLast = [&] {
    return rows.rowCount() == 0
               ? QString()
               : rows.data(rows.index(rows.rowCount() - 1), detail::ServerJobsModel::StateRole).toString();
  };
  model.setSelection(false, {localDir.path() + "/big.bin"});
  model.transfer(false);
  QString seen;
  const QString total = Formatters::bytes(bytes.size());
  ASSERT_TRUE(waitUntil(
      [&] {
        const QString state = stateOfLast();
        if (state.startsWith("Transferring · ") && state.contains(" of " + total + " · ") &&
            state.contains("%") && state.endsWith("/s"))
          seen = state;
        return !seen.isEmpty() || !model.busy();
      },
      60000));
  ASSERT_FALSE(seen.isEmpty()) << "the row never showed its progress; last read \""
                               << stateOfLast().toStdString() << "\"";
  ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 60000));
  EXPECT_FALSE(model.error().has_value()) << model.error().value_or("").toStdString();
  EXPECT_EQ(stateOfLast(), "Completed");
  EXPECT_EQ(readAll(remoteRoot + "/big.bin"), bytes);
  model.stop();
  NVLEmbed::shared().jobs().reset();
}

// Signing out ends the file session: the core resets the native view from its own thread, and
// nothing of the former user's view, selection or jobs is left.
TEST(ServerFilesCore, SigningOutLeavesNothingOfTheFormerUser) {
  testsupport::SftpPeer peer;
  Core c;
  c.register_admin();
  const std::string sid = addPeerServer(c, peer);
  // Signing in reset the native view too (posted to this thread): let that happen first.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QMainWindow window;
  window.setCentralWidget(new QWidget);
  window.resize(1000, 700);
  window.show();
  bv_nvl_server_attach(&window, 0, 0, 900, 600, sid.c_str(), "files",
                       native_files::surface(sid, c.ok("get_current_user")["id"]).c_str());
  ASSERT_NE(NVLEmbed::shared().contentController(), nullptr);
  auto* root = qobject_cast<NVLServerThemeRoot*>(NVLEmbed::shared().contentController()->rootView());
  ASSERT_NE(root, nullptr);
  NativeServerFilesModel& model = root->view()->model();
  ASSERT_TRUE(waitUntil([&] { return !model.busy() && !model.path(true).isEmpty(); }))
      << model.error().value_or("no error").toStdString();
  QTemporaryDir localDir;
  write(localDir.path() + "/mine.txt", "the former user's");
  bool listed = false;
  model.navigate(localDir.path(), false, [&] { listed = true; });
  ASSERT_TRUE(waitUntil([&] { return listed; }));
  ASSERT_EQ(names(model.rows(false)), QStringList{"mine.txt"});
  model.setSelection(false, {localDir.path() + "/mine.txt"});
  NVLEmbed::shared().jobs().perform(
      QUuid::createUuid(), "former", "a", "b", NativeFileJobCenter::Kind::server,
      [](std::shared_ptr<FileJobTask> t) { t->onCancel([t] { t->failCancelled(); }); }, {});
  QPointer<NVLServerThemeRoot> view = root;
  c.ok("logout");
  EXPECT_TRUE(waitUntil([&] { return view.isNull(); }));
  EXPECT_EQ(NVLEmbed::shared().contentController(), nullptr);
  EXPECT_FALSE(NVLEmbed::shared().contentMode().has_value());
  EXPECT_TRUE(NVLEmbed::shared().jobs().jobs().isEmpty());
}

}  // namespace
}  // namespace navrillo

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The core drives the native view only where a desktop display is named; the widgets themselves
  // draw offscreen.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("DISPLAY", ":offscreen");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
