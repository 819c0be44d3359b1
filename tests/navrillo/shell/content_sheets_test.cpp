// What the browser layout presents over itself, with the real stores: the share sheet while the
// share server is open, the first-run welcome while a confined build still needs a grant, and the
// ribbon's schedule window whose job editor opens the real folder chooser.
#include <gtest/gtest.h>

#include <QDialog>

#include "backup/schedule_window.hpp"
#include "cloud/accounts.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/kit/sheet_controls.hpp"
#include "foundation/pane_icons.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "shell/content_view.hpp"
#include "shell/folder_chooser.hpp"
#include "support.hpp"
#include "tools/share_server.hpp"
#include "windows/access_welcome.hpp"
#include "windows/share_panel.hpp"

namespace navrillo::test {
namespace {

// Builds the stores a ContentView is given, each from ones declared above it. Members are
// destroyed in reverse, so the schedule goes before its queue, the queue before the transfer
// manager and that before the accounts; keep this order when adding one. The view receives raw
// pointers to them, and a view held in a test body is destroyed before the fixture is.
class ContentSheetsTest : public ShellFixture {
 protected:
  std::unique_ptr<CloudAccountStore> cloud;
  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<MetricsEngine> metrics;
  std::unique_ptr<TransferManager> transfers;
  std::unique_ptr<TransferManagerQueue> queue;
  std::unique_ptr<ScheduleStore> schedule;
  LocalShareServer share;
  void SetUp() override {
    // Must come first, as the next line already uses the base fixture's state.
    ShellFixture::SetUp();
    state->start();
    // The lambda supplies the mount list: one Dropbox mount whose id and url are both the path of
    // the "mount" folder. The schedule test relies on it when it expects "Dropbox" as a new job's
    // target.
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [this] {
      CloudMount m;
      m.id = m.url = mkdir("mount");
      m.provider = CloudProvider::dropbox;
      return QList<CloudMount>{m};
    });
    cloud->refreshMounts();
    theme = std::make_unique<ThemeManager>(defaults);
    metrics = std::make_unique<MetricsEngine>(texts, defaults);
    transfers = std::make_unique<TransferManager>(*cloud, world.jobs);
    queue = std::make_unique<TransferManagerQueue>(*transfers);
    // Both store paths are made with p(), so saving a job in a test writes under the fixture's
    // folder.
    ScheduleStore::Setup setup;
    setup.fileURL = p("Navrillo/jobs.json");
    setup.hostStorePath = p("brevane-store.json");
    schedule = std::make_unique<ScheduleStore>(queue.get(), setup);
    share.setListenAddress(QHostAddress::LocalHost);
    // By socket convention port 0 lets the system pick a free port, so no fixed number can clash
    // with another process.
    share.setPreferredPort(0);
  }
  // Returns the view already shown, since the tests check whether its sheets are visible. A store
  // passed as `bookmarks` must outlive the view.
  std::unique_ptr<ContentView> view(BookmarkStore* bookmarks = nullptr) {
    // Both place lists are empty, so the sidebar doesn't depend on the shortcuts and volumes of
    // the machine running the test.
    ContentOptions options{SidebarView::Places{[] { return QList<FileSystemService::Shortcut>{}; },
                                               [] { return QList<FileSystemService::VolumeInfo>{}; }},
                           {},
                           {}};
    options.ribbon.reduceMotion = true;
    auto v = std::make_unique<ContentView>(graph([&](GraphParts& parts) {
                                             parts.cloud = cloud.get();
                                             parts.theme = theme.get();
                                             parts.metrics = metrics.get();
                                             parts.transfers = transfers.get();
                                             parts.schedule = schedule.get();
                                             parts.share = &share;
                                             // With null, the bookmarks that graph() put in the
                                             // parts stay in place.
                                             if (bookmarks) parts.bookmarks = bookmarks;
                                           }),
                                           options);
    v->resize(1000, 600);
    v->show();
    return v;
  }
};

TEST_F(ContentSheetsTest, TheShareSheetFollowsTheServersOpenFlagAndNothingStartsTheServer) {
  auto v = view();
  EXPECT_FALSE(share.isRunning());
  EXPECT_EQ(v->shareSheet(), nullptr);
  share.setOpen(true);
  // No events are processed after setOpen(), so the sheet has to be created within that call.
  ASSERT_NE(v->shareSheet(), nullptr);
  EXPECT_TRUE(v->shareSheet()->isVisible());
  EXPECT_EQ(v->shareSheet()->windowModality(), Qt::WindowModal);
  EXPECT_NE(v->shareSheet()->findChild<SharePanel*>(), nullptr);
  EXPECT_FALSE(share.isRunning());
  share.setOpen(false);
  // Either outcome passes: the sheet is already gone, or it still exists but is hidden.
  EXPECT_FALSE(v->shareSheet() && v->shareSheet()->isVisible());
  QCoreApplication::processEvents();

  // Closed from the keyboard, the sheet writes the flag back.
  share.setOpen(true);
  ASSERT_NE(v->shareSheet(), nullptr);
  // QDialog calls reject() for the Escape key, so this takes the same path as the keyboard.
  v->shareSheet()->reject();
  EXPECT_FALSE(share.isOpen());
}

TEST_F(ContentSheetsTest, TheWelcomeShowsWhileAConfinedBuildNeedsAGrantUntilItWasShown) {
  BookmarkStore::Environment env;
  env.home = mkdir("home");
  // A Desktop that cannot be opened as a folder: the confined build has no access to it.
  QFile(p("home/Desktop")).open(QIODevice::WriteOnly);
  // The path names a regular file, while Documents and Downloads are real folders, so Desktop
  // alone can cause the need for a grant.
  env.desktop = p("home/Desktop");
  env.documents = mkdir("home/Documents");
  env.downloads = mkdir("home/Downloads");
  {
    BookmarkStore open(defaults, env);
    EXPECT_EQ(view(&open)->welcomeSheet(), nullptr) << "not confined: nothing to ask";
  }
  // The folders stay the same as for the first store; only this flag differs, so it alone accounts
  // for the welcome appearing.
  env.sandboxed = true;
  BookmarkStore confined(defaults, env);
  ASSERT_TRUE(confined.needsGrant());
  auto v = view(&confined);
  ASSERT_NE(v->welcomeSheet(), nullptr);
  EXPECT_TRUE(v->welcomeSheet()->isVisible());
  auto* welcome = v->welcomeSheet()->findChild<AccessWelcome*>();
  ASSERT_NE(welcome, nullptr);
  welcome->doneButton()->click();
  EXPECT_TRUE(defaults.accessWelcomeShown());
  EXPECT_FALSE(v->welcomeSheet() && v->welcomeSheet()->isVisible());
  QCoreApplication::processEvents();
  // The second view gets the same confined store, so what keeps the welcome away is the shown flag
  // now set in the defaults.
  v.reset();
  EXPECT_EQ(view(&confined)->welcomeSheet(), nullptr);
}

TEST_F(ContentSheetsTest, TheRibbonsScheduleWindowEditsJobsBesideTheRealFolderChooser) {
  auto v = view();
  state->setShowSchedule(true);
  Popover* popover = v->ribbon()->toolPopover(QStringLiteral("schedule"));
  ASSERT_NE(popover, nullptr);
  auto* window = qobject_cast<ScheduleWindow*>(popover->content());
  ASSERT_NE(window, nullptr);
  window->newJobButton()->click();
  JobEditor* editor = window->editor();
  ASSERT_NE(editor, nullptr);
  // The editor's sheet hangs on the content view, not on the popover that holds the schedule
  // window.
  EXPECT_EQ(window->editorSheet()->parentWidget(), v.get());
  EXPECT_EQ(editor->job().targetName, "Dropbox");
  mkdir("home/Photos");
  // Hands over Photos as a picked source without opening a chooser, so the job already has one
  // source when the real chooser opens.
  editor->apply({p("home/Photos")}, JobEditor::Chooser::source);
  editor->chooseSourceButton()->click();
  auto* chooser = qobject_cast<FolderChooser*>(editor->chooserView());
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->directory(), p("home"));
  chooser->pick();  // nothing selected: the folder shown
  QCoreApplication::processEvents();
  EXPECT_EQ(editor->chooser(), std::nullopt);
  // A second pick appends to the sources instead of replacing them: Photos first, then the home
  // folder the chooser was showing.
  EXPECT_EQ(editor->job().sourcePaths, (QStringList{p("home/Photos"), p("home")}));
  editor->saveButton()->click();
  ASSERT_EQ(schedule->jobs().size(), 1);
  EXPECT_EQ(schedule->jobs().first().targetName, "Dropbox");
  // The sheet gave the clicks back: the schedule window shows again with the saved job.
  QCoreApplication::processEvents();
  // The flag set at the start must survive the editor opening, saving and closing, even after
  // pending events have run.
  EXPECT_TRUE(state->showSchedule());
}

}  // namespace
}  // namespace navrillo::test
