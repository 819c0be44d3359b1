// The folder inspector over a real folder: what it shows in full and compose-only form, Paste and
// the creating tiles in writable and protected folders, the size on request, the eight actions,
// and new folders and documents with their names and failures.
#include "foundation/formatters.hpp"
#include "inspector_fixture.hpp"
#include "inspectors/folder_inspector.hpp"

namespace navrillo::test {
namespace {

using FolderAction = FolderInspector::Action;

class FolderInspectorTest : public InspectorFixture {
 protected:
  std::unique_ptr<FolderInspector> inspect(const QString& folder, bool composeOnly = false) {
    auto w = std::make_unique<FolderInspector>(objects(), folder, pane(), composeOnly, onClose());
    setEnvironmentPalette(w.get(), Palette::light());
    return w;
  }
  // Accepts the prompt showing over `w` with `name` typed, then waits for the panel to settle.
  static void answer(FolderInspector& w, const QString& name) {
    ASSERT_TRUE(w.prompt());
    w.prompt()->field()->setText(name);
    w.prompt()->acceptButton()->click();
  }
};

TEST_F(FolderInspectorTest, ShowsTheFolderItsCountsAndTheTilesInFullOrComposeOnly) {
  make({"a.txt", "b.txt", "sub/", "sub/deep.txt"});
  reload(pane());
  auto w = inspect(home());
  const FolderInspector::Summary s = w->summary();
  EXPECT_EQ(s.name, "home");
  EXPECT_EQ(s.location, dir.path());
  ASSERT_TRUE(s.folders && s.files && s.here);
  EXPECT_EQ(s.folders->value, "1");
  EXPECT_EQ(s.files->value, "2");
  EXPECT_EQ(s.here->value, "3");
  EXPECT_EQ(w->strip()->cellCount(), 4);
  EXPECT_TRUE(w->strip()->cell(0)->showsMeasure());
  EXPECT_EQ(s.sectionCaption, texts.t("new.section"));
  EXPECT_TRUE(w->actionGrid()->isVisibleTo(w.get()));
  EXPECT_TRUE(w->strip()->isVisibleTo(w.get()));
  EXPECT_EQ(w->newTiles().size(), 6);  // a folder and five document kinds
  for (InspectorTile* t : w->newTiles()) EXPECT_TRUE(t->isEnabled());

  auto compose = inspect(home(), true);
  EXPECT_FALSE(compose->actionGrid()->isVisibleTo(compose.get()));
  EXPECT_FALSE(compose->strip()->isVisibleTo(compose.get()));
  EXPECT_TRUE(compose->pasteButton()->isVisibleTo(compose.get()));

  // A folder the pane does not show (the mount browser's case): the size cell alone, while the
  // pane's own actions still go to the pane.
  auto elsewhere = inspect(h("sub"));
  EXPECT_FALSE(elsewhere->summary().folders.has_value());
  EXPECT_EQ(elsewhere->strip()->cellCount(), 1);
  elsewhere->perform(FolderAction::selectAll);
  EXPECT_EQ(pane().selection().size(), 3);

  // Without office applications the new tiles are a folder, text and rich text.
  officeApps = false;
  EXPECT_EQ(inspect(home())->newTiles().size(), 3);
}

TEST_F(FolderInspectorTest, ProtectedFoldersOfferNothingThatWritesThere) {
  make({"locked/", "open/"});
  openTreeTo(h("open"));
  ::chmod(NativePath::encode(h("locked")).constData(), 0555);
  writeFile(h("open/f.txt"));
  app->copyToClipboard({item("open/f.txt")}, AppState::ClipboardMode::copy);
  auto locked = inspect(h("locked"));
  auto open = inspect(h("open"));
  const QString protectedCaption = texts.t("inspector.protected");
  EXPECT_TRUE(unprivileged([&] {
    const FolderInspector::Summary s = locked->summary();
    const FolderInspector::Summary o = open->summary();
    return s.sectionCaption == protectedCaption && !s.creates && !s.pasteEnabled && s.pasteFilled && o.creates &&
           o.pasteEnabled;
  }));
  ::chmod(NativePath::encode(h("locked")).constData(), 0755);
}

TEST_F(FolderInspectorTest, PasteOffersOnlyWhatTheModuleCopied) {
  make({"from/", "from/f.txt=payload", "to/"});
  reload(pane());
  pane().navigate(h("to"));
  reload(pane());
  // Files on the desktop's clipboard alone leave Paste grey and off.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(h("from/f.txt"))});
  QGuiApplication::clipboard()->setMimeData(data);
  auto grey = inspect(h("to"));
  EXPECT_EQ(grey->pasteButton()->look().style, CapsuleButton::Style::muted);
  EXPECT_FALSE(grey->pasteButton()->isEnabled());
  grey->pressPaste();
  EXPECT_EQ(closes, 0);

  app->copyToClipboard({item("from/f.txt")}, AppState::ClipboardMode::copy);
  EXPECT_EQ(grey->pasteButton()->look().style, CapsuleButton::Style::filled);  // follows the clipboard
  ASSERT_TRUE(grey->pasteButton()->isEnabled());
  grey->pasteButton()->click();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(waitUntil([&] { return readFile(h("to/f.txt")) == "payload"; }));
}

TEST_F(FolderInspectorTest, CalculatesTheSizeOnRequestAndStartsOverForAnotherFolder) {
  make({"data/", "data/a=12345", "data/sub/", "data/sub/b=123"});
  auto w = inspect(h("data"));
  EXPECT_FALSE(w->measured());
  w->strip()->cell(0)->measureButton()->click();
  EXPECT_TRUE(w->measured());
  EXPECT_FALSE(w->strip()->cell(0)->showsMeasure());
  EXPECT_EQ(w->summary().size.prefix, QStringLiteral("≥ "));
  EXPECT_TRUE(w->strip()->isBusy());
  ASSERT_TRUE(waitUntil([&] { return !w->stats().summary().isComputing; }));
  EXPECT_EQ(w->summary().size.value, Formatters::bytes(qint64(8)));
  EXPECT_EQ(w->summary().size.prefix, QString());
  EXPECT_FALSE(w->strip()->isBusy());

  // Another folder during a walk: the walk stops and Calculate shows again.
  w->pressMeasure();
  w->setDirectory(h("data/sub"));
  EXPECT_FALSE(w->measured());
  EXPECT_TRUE(w->strip()->cell(0)->showsMeasure());
}

TEST_F(FolderInspectorTest, TheEightActionsActAndClose) {
  make({"a.txt", "sub/"});
  reload(pane());
  struct Case {
    const char* name;
    FolderAction action;
    std::function<bool()> done;
  };
  const Case cases[] = {
      {"select all", FolderAction::selectAll, [&] { return pane().selection().size() == 2; }},
      {"refresh", FolderAction::refresh, [&] { return pane().loadCount() > 1; }},
      {"pin", FolderAction::pin, [&] { return app->isPinned(home()); }},
      {"unpin", FolderAction::pin, [&] { return !app->isPinned(home()); }},
      {"note", FolderAction::note, [&] { return notes.bannerNotes(home()).size() == 1; }},
      {"copy path", FolderAction::copyPath, [&] { return QGuiApplication::clipboard()->text() == home(); }},
      {"terminal", FolderAction::terminal, [&] { return desktop.calls == QStringList{"terminal " + home()}; }},
      {"get info", FolderAction::getInfo,
       [&] { return app->infoTarget() && app->infoTarget()->url == home() && app->infoTarget()->isDirectory; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = inspect(home());
    const int before = closes;
    if (c.action == FolderAction::pin) {
      EXPECT_EQ(w->tile(FolderAction::pin)->title(), texts.t(app->isPinned(home()) ? "menu.unpin" : "menu.pin"));
    }
    w->tile(c.action)->click();
    EXPECT_TRUE(waitUntil(c.done, 5000));
    EXPECT_EQ(closes, before + 1);
  }

  // "Close panels" is off without peek panels and closes every one, pinned ones too.
  auto w = inspect(home());
  EXPECT_FALSE(w->tile(FolderAction::closePanels)->isEnabled());
  EXPECT_EQ(w->tile(FolderAction::closePanels)->opacity(), 0.5);
  peek.open(item("sub"), {40, 40}, std::nullopt, {900, 600});
  peek.open(item("a.txt"), {40, 40}, std::nullopt, {900, 600});
  peek.togglePin(peek.panels().first().id);
  EXPECT_TRUE(w->tile(FolderAction::closePanels)->isEnabled());
  w->tile(FolderAction::closePanels)->click();
  EXPECT_TRUE(peek.isEmpty());
}

TEST_F(FolderInspectorTest, WithoutATerminalEmulatorTheTerminalTileSaysWhy) {
  desktop.terminalInstalled = false;
  auto w = inspect(home());
  EXPECT_FALSE(w->tile(FolderAction::terminal)->isEnabled());
  EXPECT_EQ(w->tile(FolderAction::terminal)->toolTip(), "No terminal emulator is installed.");
  w->tile(FolderAction::terminal)->click();
  EXPECT_TRUE(desktop.calls.isEmpty());
}

TEST_F(FolderInspectorTest, MakesFoldersAndDocumentsUnderFreeNamesAndSaysWhyNot) {
  auto w = inspect(home());
  // A new folder under the name as typed; the pane shows it once made.
  w->newTiles()[0]->click();
  ASSERT_TRUE(w->prompt());
  EXPECT_EQ(w->prompt()->field()->text(), texts.t("dialog.newFolder.default"));
  answer(*w, "Projects");
  ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
  EXPECT_TRUE(QFileInfo(h("Projects")).isDir());

  // A Word document: the extension added once, a taken name moved to the next free one, and the
  // new file handed to its application.
  const qsizetype word = 1 + [&] {
    for (qsizetype i = 0; i < w->kinds().size(); ++i)
      if (w->kinds()[i].id == "docx") return i;
    return qsizetype(-100);
  }();
  ASSERT_GT(word, 0);
  for (const char* typed : {"report", "report.docx", "report"}) {
    w->newTiles()[word]->click();
    EXPECT_EQ(w->prompt()->content().title, texts.t("new.word"));
    EXPECT_EQ(w->prompt()->field()->text(), texts.t("new.defaultName"));
    const int before = closes;
    answer(*w, typed);
    ASSERT_TRUE(waitUntil([&] { return closes == before + 1; }));
  }
  EXPECT_EQ(desktop.calls,
            QStringList({"open " + h("report.docx"), "open " + h("report 2.docx"), "open " + h("report 3.docx")}));
  EXPECT_EQ(closes, 4);

  // A name that cannot be used: the alert says why, the folder stays as it was, the panel open.
  const QStringList before = names(home());
  w->newTiles()[1]->click();
  answer(*w, " ");
  ASSERT_TRUE(waitUntil([&] { return w->failure().has_value(); }));
  EXPECT_EQ(*w->failure(), QString::fromUtf8("That name can’t be used."));
  ASSERT_TRUE(w->prompt());
  EXPECT_EQ(w->prompt()->content().message, w->failure());
  screenshots(*w, "folder-inspector-error");
  w->prompt()->acceptButton()->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w->failure().has_value());
  EXPECT_EQ(names(home()), before);
  EXPECT_EQ(closes, 4);
}

TEST_F(FolderInspectorTest, LooksRightInEveryTheme) {
  make({"a.txt", "sub/"});
  reload(pane());
  app->copyToClipboard({item("a.txt")}, AppState::ClipboardMode::copy);
  auto w = inspect(home());
  w->adjustSize();
  screenshots(*w, "folder-inspector");
  EXPECT_EQ(w->width(), FolderInspector::kWidth);
  auto compose = inspect(home(), true);
  compose->adjustSize();
  screenshots(*compose, "folder-inspector-compose");
  EXPECT_LT(compose->height(), w->height());
}

}  // namespace
}  // namespace navrillo::test
