// What the pane lays over its content, in the real pane over a real home folder: the folder's
// notes (the banner above the list, the stickers over it, clicks between them reaching the list, a
// sticker dragged and recoloured and saved 400 ms later on the hand-moved clock) following the
// folder, and the peek layer on the active pane only, its panels opened by peek navigation, taking
// drops and handing their folder to the pane. Screenshots in every look.
#include <QWindow>

#include "panes/pane_view.hpp"
#include "view_support.hpp"

namespace navrillo {
namespace {

using S = AppState::PaneSide;

class PaneHostingTest : public test::ViewFixture {
 protected:
  PeekController& peek = world.peek;
  ManualClock clock;
  FolderNotesStore clocked{dir.filePath("clocked-notes.json"), clock};
  Qt::KeyboardModifiers held;

  void SetUp() override {
    defaults.setFoldersFirst(false);
    make({"a.txt", "b.txt", "sub/", "sub/x.txt"});
    startApp();
  }
  std::unique_ptr<PaneView> view(S side = S::left) {
    const Graph g = world.over(*app, [this](test::GraphParts& parts) { parts.folderNotes = &clocked; });
    auto v = std::make_unique<PaneView>(side, g, PaneSeams{false, [this] { return held; }, {}, &clock});
    v->resize(640, 420);
    v->show();
    return v;
  }
  // Where the row of `name` is, in the pane's coordinates.
  static QPoint rowIn(PaneView& v, const QString& path) {
    FileListView* list = v.listView();
    const QRect r = list->visualRect(list->itemModel().index(list->itemModel().rowOf(path)));
    return list->viewport()->mapTo(&v, r.center());
  }
  const FolderNote& stored(const QUuid& id) const {
    for (const FolderNote& n : clocked.notes())
      if (n.id == id) return n;
    static const FolderNote none;
    return none;
  }
};

TEST_F(PaneHostingTest, TheFolderNotesShowOverTheListAndFollowTheFolder) {
  clocked.update(clocked.add(home()).id, "Invoices go in sub");
  clocked.finishEditing(clocked.notes().last().id);
  const QUuid sticker = clocked.add(home(), true, QPointF(0.8, 0.75)).id;
  clocked.update(sticker, "Call back");
  clocked.update(clocked.add(p("sub")).id, "The sub folder's note");
  clocked.flush();
  auto v = view();
  QWindow* window = v->windowHandle();
  ASSERT_NE(window, nullptr);

  ASSERT_NE(v->banner(), nullptr);
  EXPECT_TRUE(v->banner()->isVisible());
  EXPECT_EQ(v->banner()->folder(), home());
  ASSERT_EQ(v->banner()->placement().rows.size(), 1);
  const QRect banner = v->banner()->geometry();
  EXPECT_GT(banner.height(), 0);
  EXPECT_GE(v->listView()->mapTo(v->contentArea(), QPoint(0, 0)).y(), banner.bottom()) << "above the list";
  FolderStickerLayer* stickers = v->stickerLayer();
  ASSERT_NE(stickers, nullptr);
  EXPECT_EQ(stickers->geometry(), v->contentArea()->rect());
  ASSERT_EQ(stickers->placement().stickers.size(), 1);

  // Between the stickers a click reaches the list; on a sticker it does not.
  QTest::mouseClick(window, Qt::LeftButton, {}, rowIn(*v, p("a.txt")));
  EXPECT_EQ(pane().selection(), urls({"a.txt"}));
  const auto onSticker = [&](QPointF at) { return stickers->mapTo(v.get(), at.toPoint()); };
  const FolderStickerLayer::Sticker s = stickers->placement().stickers[0];
  const qint64 colour = stored(sticker).colorIndex;
  QTest::mouseClick(window, Qt::LeftButton, {}, onSticker(s.color.center()));
  EXPECT_EQ(stored(sticker).colorIndex, (colour + 1) % 5);
  EXPECT_EQ(pane().selection(), urls({"a.txt"}));

  // Dragged to the left: kept as a share of the area and saved once the store's 400 ms have passed.
  const int writes = clocked.writeCount();
  const QPointF grab = s.body.center();
  const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, stickers->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(stickers, &e);
  };
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  for (int step = 1; step <= 4; ++step)
    send(QEvent::MouseMove, grab - QPointF(stickers->width() * 0.3 * step / 4, 0), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, grab - QPointF(stickers->width() * 0.3, 0), Qt::NoButton);
  EXPECT_NEAR(stored(sticker).relativeX, 0.5, 1e-9);
  clock.advance(399);
  EXPECT_EQ(clocked.writeCount(), writes);
  clock.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return clocked.writeCount() > writes; }));
  const auto saved = FolderNotesStore::decode(test::readFile(clocked.fileURL()));
  ASSERT_TRUE(saved.has_value());
  bool found = false;
  for (const FolderNote& n : *saved)
    if (n.id == sticker) {
      found = true;
      EXPECT_NEAR(n.relativeX, 0.5, 1e-9);
      EXPECT_DOUBLE_EQ(n.relativeY, 0.75);
      EXPECT_EQ(n.colorIndex, (colour + 1) % 5);
    }
  EXPECT_TRUE(found);

  // Another folder brings its own notes; a folder that cannot be listed shows no banner.
  pane().navigate(p("sub"));
  reload(pane());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(v->banner(), nullptr);
  EXPECT_EQ(v->banner()->folder(), p("sub"));
  EXPECT_EQ(v->banner()->placement().rows.size(), 1);
  EXPECT_TRUE(v->stickerLayer()->placement().stickers.isEmpty());
  EXPECT_FALSE(v->stickerLayer()->takesClicks());
  EXPECT_EQ(v->contentArea()->findChildren<FolderNoteBanner*>().size(), 1);
  pane().setLister([](const QString& f, bool) -> FsResult<QList<FileItem>> {
    return std::unexpected(FileSystemError::accessDenied(f));
  });
  reload(pane());
  EXPECT_EQ(v->placement().content, PaneView::Content::unreadable);
  EXPECT_FALSE(v->banner()->isVisible());
}

TEST_F(PaneHostingTest, ThePeekLayerCoversTheActivePaneAndHandsItsFolderToThePane) {
  auto v = view();
  ASSERT_NE(v->peekLayer(), nullptr);
  EXPECT_TRUE(v->peekLayer()->isVisible()) << "a single pane is the active one";
  EXPECT_EQ(v->peekLayer()->geometry(), v->contentArea()->rect());
  ASSERT_TRUE(app->peekNavigation());
  v->open(item("sub"));
  ASSERT_EQ(v->peekLayer()->panelViews().size(), 1);
  PeekPanelView* panel = v->peekLayer()->panelViews()[0];
  EXPECT_TRUE(panel->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panels()[0].isLoading; }));
  EXPECT_EQ(pane().directory(), home());

  // A drop onto the panel copies with Ctrl into its folder.
  held = Qt::ControlModifier;
  EXPECT_TRUE(panel->panelDrop({p("a.txt")}));
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(p("sub/a.txt")); }));
  EXPECT_TRUE(QFileInfo::exists(p("a.txt")));

  // Two panes: only the active one shows the panels.
  app->setDualPane(true);
  auto right = view(S::right);
  EXPECT_TRUE(v->peekLayer()->isVisible());
  EXPECT_FALSE(right->peekLayer()->isVisible());
  app->activate(S::right);
  EXPECT_FALSE(v->peekLayer()->isVisible());
  EXPECT_TRUE(right->peekLayer()->isVisible());
  app->activate(S::left);

  // The open-in-pane button closes every panel and shows the folder in the pane.
  peek.open(FileSystemService::makeItem(p("b.txt")), {300, 60}, std::nullopt, v->peekLayer()->bounds());
  ASSERT_EQ(peek.panels().size(), 2);
  const QPointF openIn = panel->placement().openInPane.frame.center();
  QMouseEvent press(QEvent::MouseButtonPress, openIn, panel->mapToGlobal(openIn), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, openIn, panel->mapToGlobal(openIn), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &release);
  EXPECT_TRUE(peek.isEmpty());
  EXPECT_EQ(pane().directory(), p("sub"));
  EXPECT_TRUE(pane().canGoBack()) << "history recorded";
  // A file panel's file is shown selected in its folder.
  reload(pane());
  peek.open(FileSystemService::makeItem(p("sub/x.txt")), {40, 40}, std::nullopt, v->peekLayer()->bounds());
  pane().navigate(home());
  reload(pane());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  PeekPanelView* file = v->peekLayer()->panelViews()[0];
  v->peekLayer()->navigate(peek.panel(file->id())->url);
  EXPECT_TRUE(peek.isEmpty());
  ASSERT_TRUE(test::waitUntil(
      [&] { return pane().directory() == p("sub") && pane().selection() == QSet<QString>{p("sub/x.txt")}; }));
}

TEST_F(PaneHostingTest, Screenshots) {
  make({"photos/", "notes.md"});
  clocked.update(clocked.add(home()).id, "Invoices for March are in sub — send them by Friday.");
  clocked.finishEditing(clocked.notes().last().id);
  clocked.update(clocked.add(home(), true, QPointF(0.78, 0.7)).id, "Back up photos");
  reload(pane());
  peek.open(item("sub"), {250, 70}, std::nullopt, {640, 340});
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panels()[0].isLoading; }));
  for (const auto& look : test::looks()) {
    auto v = view();
    test::dress(*v, look);
    v->grab();  // the first paint asks for the icons
    icons.waitForWorkers();
    QCoreApplication::processEvents();
    test::screenshot(*v, QStringLiteral("pane-hosting-%1").arg(look.name));
  }
}

}  // namespace
}  // namespace navrillo
