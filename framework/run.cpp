#include "run.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "assets/assets.hpp"
#include "graphics.hpp"
#include "guarded_application.hpp"
#include "lib/core_host.hpp"
#include "main_window.hpp"
#include "navrillo/embedding.hpp"
#include "operations.hpp"
#include "platform/data_dir.hpp"
#include "platform/instance_lock.hpp"
#include "qt_app_handle.hpp"
#include "scheme_handler.hpp"
#include "util/test_run.hpp"

namespace framework {
namespace {

int fatal(const std::string& message) {
  std::fprintf(stderr, "brevane: %s\n", message.c_str());
  if (QApplication::instance() && !util::test_run()) {
    // The message may carry a path or a system's text: shown as it is, never as markup.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Brevane"), QString(), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(message));
    box.exec();
  }
  return 1;
}

QIcon window_icon(const assets::Table& table) {
  auto png = assets::lookup(table, "/favicon.png");
  if (!png) return {};
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png->data()), static_cast<int>(png->size()), "PNG")) return {};
  return QIcon(QPixmap::fromImage(image));
}

// The longest the core's background work waits for the page's first screen.
constexpr std::chrono::seconds kBackgroundAtLatest{20};

// A desktop logout or `kill` sends SIGTERM (a terminal SIGINT or SIGHUP): the event loop ends in
// order, so the web view writes its storage and the core closes its sessions as on a normal quit.
// The handler only writes one byte to a socket pair; the loop reads it and quits.
int quit_fds[2] = {-1, -1};

void on_quit_signal(int) {
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(quit_fds[0], &b, 1);
}

void quit_on_signals(QApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quit_fds) != 0) return;
  auto* notifier = new QSocketNotifier(quit_fds[1], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
    char b;
    [[maybe_unused]] ssize_t n = ::read(quit_fds[1], &b, 1);
    notifier->setEnabled(false);
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

int run(int argc, char** argv) {
  // A start by the login agent runs the native module's backup jobs and ends there; any other start
  // comes straight back. The agent starts without a desktop, so only the module's presence counts,
  // not the display its windows need.
  if (bv_nvl_headless) bv_nvl_headless();
  // The scheme must be known to the web engine before the application object exists.
  register_app_scheme();
  QCoreApplication::setApplicationName(QStringLiteral("Brevane"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("morvenly.com"));
  QGuiApplication::setDesktopFileName(QStringLiteral("com.morvenly.brevane"));
  GuardedApplication app(argc, argv);
  quit_on_signals(app);
  const bool testing = util::test_run();
  // Before the web view exists: it takes its scene graph when it is made.
  if (auto renderer = choose_scene_graph(); renderer && testing)
    std::fprintf(stderr, "brevane: the web view draws with the software scene graph (OpenGL: %s)\n",
                 renderer->c_str());

  auto dir = platform::ensure_data_dir();
  if (!dir) return fatal(dir.error().message);
  auto lock = platform::InstanceLock::acquire(*dir);
  if (!lock) {
    // A second start only says so; the running window stays as it is.
    std::fprintf(stderr, "brevane: %s\n", lock.error().message.c_str());
    return 1;
  }

  QtAppHandle handle;
  lib::StartOptions start;
  start.data_dir = dir->string();
  // A test run talks to nothing but its own loopback peers: no organisation sync.
  if (util::test_run()) start.endpoints.maker_service.clear();
  start.defer_background = true;
  auto core = lib::start_core(handle, start);
  if (!core) return fatal(core.error().within("Brevane could not start").message);

  const assets::Table& table = assets::embedded();
  app.setWindowIcon(window_icon(table));

  // A named profile keeps local storage between starts (the default one is off the record).
  auto* profile = new QWebEngineProfile(QStringLiteral("brevane"), &app);
  profile->setPersistentStoragePath(QString::fromStdString((*dir / "webview").string()));
  profile->setCachePath(QString::fromStdString((*dir / "webview-cache").string()));
  profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
  auto* handler = new AssetSchemeHandler(table, profile);
  profile->installUrlSchemeHandler(kScheme, handler);

  int rc = 0;
  {
    MainWindow window(profile, **core, handle, WindowOptions{testing});
    // The core's background work waits for the first screen: the page has loaded and drawn, or a
    // page that never loads has had its time. A restarted core waits for its page the same way.
    auto start_background = [&core, testing] {
      if (!core || !*core) return;
      if ((*core)->start_background() && testing) std::fprintf(stderr, "brevane: background work started\n");
    };
    QObject::connect(window.view(), &QWebEngineView::loadFinished, &window, [start_background](bool) {
      // Drawn in the frame after the load: the work starts once the event loop is idle again.
      QTimer::singleShot(0, start_background);
    });
    QTimer::singleShot(kBackgroundAtLatest, &window, start_background);
    window.show();
    window.load();
    // A restart asked by the page (after a backup import) starts the core afresh from the data
    // folder in this same process and window, the old one stopped first as on a quit, so every
    // part of it (sessions, schedules, the team listener, caches) runs on the imported data.
    while ((rc = app.exec()) == kRestartCoreExit) {
      window.unbind();
      (*core)->shutdown();
      core->reset();
      core = lib::start_core(handle, start);
      if (!core) return fatal(core.error().within("Brevane could not start again").message);
      window.bind(**core);
      window.load();
      std::fprintf(stderr, "brevane: core restarted\n");
    }
    handle.detach();
  }
  (*core)->shutdown();
  delete profile;
  return rc;
}

}  // namespace framework
