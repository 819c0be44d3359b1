// The inspectors' tests' world: a home folder with the real application state over it, the real
// engines the inspectors act through (peek panels, the share server on loopback, the cloud folders
// and the backup queue, folder notes, compare slots, folder sizes, a preview stand-in), a folder
// chooser that answers what the test says, and a desktop that records what it was asked.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/native_path.hpp"
#include "inspectors/detail/inspector_controls.hpp"
#include "inspectors/inspector_objects.hpp"
#include "recording_desktop.hpp"
#include "support.hpp"
#include "test_graph.hpp"

namespace navrillo::test {

class InspectorFixture : public ViewFixture {
 protected:
  RecordingDesktop desktop;
  std::unique_ptr<AppState> app;
  // The graph's objects over the temporary folder, the folder notes' saves on the manual clock.
  TestGraph world{dir.path(), defaults, texts, desktop, clock};
  PeekController& peek = world.peek;
  LocalShareServer& share = world.share;
  QList<CloudMount> mounts;
  CloudAccountStore cloud{dir.filePath("cloud-remotes.json"), [this] { return mounts; }};
  TransferManager transfers{cloud, world.jobs};
  FolderNotesStore& notes = world.folderNotes;
  CompareStore& compare = world.compare;
  QStringList chosen;
  int chooserCalls = 0;
  BookmarkStore bookmarks{defaults,
                          BookmarkStore::Environment{false, home(), {}, {}, {}, [this](const auto&) {
                                                       ++chooserCalls;
                                                       return chosen;
                                                     }}};
  FolderSizeCache& sizes = world.folderSizes;
  QuickLookController quickLook;
  IconCache icons{[](const QString&, const FileItem*) { return QImage(); }};
  bool officeApps = true;
  int closes = 0;

  void SetUp() override {
    QDir().mkpath(home());
    share.setListenAddress(QHostAddress::LocalHost);
    share.setPreferredPort(0);
    share.setShareDelay(0);
    share.setAddressProvider([] { return QStringLiteral("127.0.0.1"); });
    app = std::make_unique<AppState>(defaults, home(), desktop);
    reload(pane());
  }
  void TearDown() override {
    share.stop();
    QGuiApplication::clipboard()->clear();
  }

  QString home() const { return p("home"); }
  QString h(const QString& rel) const { return home() + QLatin1Char('/') + rel; }
  // Files (no trailing "/", with optional contents after "=") and folders (a trailing "/").
  void make(const QStringList& entries) {
    for (const QString& e : entries) {
      if (e.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(h(e.chopped(1)));
      } else {
        const QString name = e.section(QLatin1Char('='), 0, 0);
        writeFile(h(name), e.contains(QLatin1Char('=')) ? e.section(QLatin1Char('='), 1).toUtf8() : "x");
      }
    }
  }
  PaneModel& pane() const { return *app->left(); }
  static void reload(PaneModel& pane) {
    const qint64 before = pane.loadCount();
    pane.reload();
    ASSERT_TRUE(waitUntil([&] { return pane.loadCount() > before && !pane.isLoading(); }));
  }
  FileItem item(const QString& rel) const { return FileSystemService::makeItem(h(rel)); }
  QList<FileItem> items(const QStringList& rels) const {
    QList<FileItem> out;
    for (const QString& r : rels) out.append(item(r));
    return out;
  }
  // The graph with the fixture's cloud folders and folder chooser in it.
  InspectorObjects objects() {
    const Graph graph = world.over(*app, [this](GraphParts& parts) {
      parts.cloud = &cloud;
      parts.transfers = &transfers;
      parts.bookmarks = &bookmarks;
    });
    return InspectorObjects(graph, quickLook, icons, [this](const QString&) { return officeApps; });
  }
  std::function<void()> onClose() {
    return [this] { ++closes; };
  }
  // The names in a folder (hidden ones too), sorted.
  static QStringList names(const QString& folder) {
    QStringList out = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    out.sort();
    return out;
  }
  // Runs `check` where the process cannot write everywhere: as nobody when the test runs as root
  // (the superuser writes into every folder), else as this user. True when the check held.
  static bool unprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Lets nobody reach the test's folders and write into `writable` only.
  void openTreeTo(const QString& writable) const {
    for (QString d = writable; d.startsWith(dir.path()) || d == dir.path();
         d = FileSystemService::parentOf(d))
      ::chmod(NativePath::encode(d).constData(), d == writable ? 0777 : 0755);
  }
};

inline QStringList actionTexts(const QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out.append(a->isSeparator() ? QStringLiteral("—") : a->text());
  return out;
}

inline QAction* actionNamed(const QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

}  // namespace navrillo::test
