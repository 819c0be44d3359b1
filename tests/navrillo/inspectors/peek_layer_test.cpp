// The peek layer offscreen over real folders: panels moved by their title bars and resized by their
// grips (kept inside the layer), brought to front, pinned and closed by their buttons, the pointer
// let through beside them, drops onto a panel and onto its folder rows with each modifier (and the
// drops that never reach the file system), the content's states, rows that open further panels and
// drag out, the inspector popover, names that are not text, and screenshots.
#include "inspectors/peek_layer.hpp"

#include <sys/stat.h>

#include <QDropEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>

#include "foundation/kit/paint.hpp"
#include "foundation/native_path.hpp"
#include "inspectors/support.hpp"
#include "recording_desktop.hpp"

namespace navrillo {
namespace {

using Panel = PeekController::Panel;

using test::RecordingDesktop;

// Counts the presses that reach the pane's list below the layer.
class Below : public QWidget {
 public:
  using QWidget::QWidget;
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

class PeekLayerTest : public test::ViewFixture {
 protected:
  RecordingDesktop desktop;
  std::unique_ptr<AppState> app;
  PeekController peek;
  DragState drag;
  ActivityCenter activity;
  Qt::KeyboardModifiers held;
  QStringList navigated;
  QList<QList<QString>> dragged;
  std::unique_ptr<QWidget> host;
  Below* below = nullptr;
  PeekLayer* layer = nullptr;

  QString home() const { return p("home"); }
  QString h(const QString& rel) const { return home() + QLatin1Char('/') + rel; }
  void SetUp() override {
    QDir().mkpath(home());
    app = std::make_unique<AppState>(defaults, home(), desktop);
  }
  // Files (names without a trailing "/") and folders (with one) inside the home folder.
  void make(const QStringList& entries) const {
    for (const QString& e : entries) {
      if (e.endsWith(QLatin1Char('/')))
        QDir().mkpath(h(e.chopped(1)));
      else
        test::writeFile(h(e), "12345");
    }
  }
  PeekLayer* makeLayer(QSize size = {900, 600}) {
    host = std::make_unique<QWidget>();
    host->resize(size);
    below = new Below(host.get());
    below->setGeometry(host->rect());
    layer = new PeekLayer(
        peek, {*app, texts, &activity, drag, &clock, home(), [this] { return held; }},
        [this](const QString& url) { navigated.append(url); }, host.get());
    layer->setDragRunner([this](QMimeData* data, const QImage&) {
      dragged.append(droppedPaths(data));
      EXPECT_EQ(drag.payload(), dragged.last());  // the shared payload while it runs
      delete data;
    });
    setEnvironmentPalette(host.get(), Palette::light());
    host->show();
    return layer;
  }
  // Opens a panel on `path` (a folder or a file) and waits for its listing.
  const Panel& open(const QString& path, QPointF at = {40, 40}, std::optional<QUuid> parent = {}) {
    peek.open(FileSystemService::makeItem(path), at, parent, layer->bounds());
    const QUuid id = *peek.frontID();
    EXPECT_TRUE(test::waitUntil([&] { return !peek.panel(id)->isLoading; }));
    return *peek.panel(id);
  }
  PeekPanelView* view(const Panel& panel) const { return layer->panelView(panel.id); }

  static void mouse(QWidget* w, QEvent::Type type, QPointF at, QPointF global, Qt::MouseButton button,
                    Qt::MouseButtons held) {
    QMouseEvent e(type, at, global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  // A press at `at` on `w`, moves by `by` in four steps, and a release unless `release` is false.
  static void dragBy(QWidget* w, QPointF at, QPointF by, bool release = true) {
    const QPointF global = w->mapToGlobal(at);
    mouse(w, QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton);
    for (int step = 1; step <= 4; ++step)
      mouse(w, QEvent::MouseMove, at + by * step / 4, global + by * step / 4, Qt::NoButton, Qt::LeftButton);
    if (release) mouse(w, QEvent::MouseButtonRelease, at + by, global + by, Qt::LeftButton, Qt::NoButton);
  }
  static void click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    mouse(w, QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button);
    mouse(w, QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton);
  }
  // A file drag of `paths` over `w` ending in a drop at `at`; whether the drop was taken.
  static bool dropAt(QWidget* w, QPoint at, const QList<QString>& paths) {
    std::unique_ptr<QMimeData> data(fileMimeData(paths));
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &drop);
    return drop.isAccepted();
  }
  static bool hovers(QWidget* w, QPoint at, const QList<QString>& paths) {
    std::unique_ptr<QMimeData> data(fileMimeData(paths));
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(w, &move);
    return move.isAccepted();
  }
  QPoint rowCentre(PeekPanelView* v, const QString& url) const { return v->rows()->rowRect(url).center(); }
};

TEST_F(PeekLayerTest, TitleBarsMoveAndGripsResizeWithinTheLayer) {
  make({"a/", "b/"});
  makeLayer();
  const Panel& a = open(h("a"));
  const QUuid aid = a.id;
  const QUuid bid = open(h("b")).id;
  ASSERT_EQ(layer->panelViews().size(), 2);
  EXPECT_EQ(layer->panelViews().last()->id(), bid) << "the front panel is drawn last";
  PeekPanelView* va = layer->panelView(aid);
  const QPointF title = va->placement().title.center();

  // The first step of a drag brings a back panel to the front; the layer's edges stop it.
  struct Case {
    const char* what;
    QPointF by, origin;
  } moves[] = {
      {"far right and down", {5000, 5000}, {580, 560}},  // the panel's width, and 40 above the bottom
      {"far left and up", {-5000, -5000}, {0, 0}},
      {"a little", {30, 20}, {30, 20}},
  };
  for (const Case& c : moves) {
    SCOPED_TRACE(c.what);
    dragBy(va, title, c.by, false);
    EXPECT_EQ(peek.frontID(), aid);
    EXPECT_TRUE(va->dragOrigin().has_value());
    mouse(va, QEvent::MouseButtonRelease, title, va->mapToGlobal(title), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(va->dragOrigin().has_value());
    EXPECT_EQ(peek.panel(aid)->origin, c.origin);
    EXPECT_EQ(QRectF(va->geometry()), layer->frameOf(*peek.panel(aid)));
    peek.bringToFront(bid);
  }
  // A move shorter than two points is a click: it brings the panel to the front and moves nothing.
  dragBy(va, title, {1, 0});
  EXPECT_EQ(peek.panel(aid)->origin, QPointF(30, 20));
  EXPECT_EQ(peek.frontID(), aid);

  // The grip: inwards it stops at 220 by 160, outwards the layer is no limit, and a back panel stays back.
  peek.bringToFront(bid);
  QWidget* grip = va->findChild<QWidget*>("peek.grip");
  ASSERT_NE(grip, nullptr);
  EXPECT_EQ(grip->cursor().shape(), Qt::CrossCursor);
  EXPECT_EQ(QRectF(grip->geometry()), va->placement().grip);
  dragBy(grip, grip->rect().center(), {-500, -500});
  EXPECT_EQ(peek.panel(aid)->size, QSizeF(220, 160));
  EXPECT_EQ(peek.frontID(), bid);
  dragBy(grip, grip->rect().center(), {2000, 1000});
  EXPECT_EQ(peek.panel(aid)->size, QSizeF(2220, 1160));
  EXPECT_FALSE(va->resizeStart().has_value());
}

TEST_F(PeekLayerTest, TheTitleBarsButtonsPinCloseAndOpenInThePane) {
  make({"a/", "b/", "c/"});
  makeLayer();
  const QUuid a = open(h("a")).id;
  const QUuid b = open(h("b"), {300, 40}).id;
  PeekPanelView* va = layer->panelView(a);
  PeekPanelView::Layout l = va->placement();
  EXPECT_EQ(va->helpText(l.pin.frame.center()), "Pin");
  EXPECT_EQ(va->helpText(l.openInPane.frame.center()), "Open in Pane");
  EXPECT_EQ(va->helpText(l.close.frame.center()), "Close");
  EXPECT_EQ(l.pin.symbol, "pin");
  // Borders: the front one full, a back one faded; shadows only where the palette is glass.
  const Palette light = Palette::light();
  EXPECT_FALSE(l.isFront);
  EXPECT_EQ(l.border, withOpacity(light.border, 0.6));
  EXPECT_EQ(layer->panelView(b)->placement().border, withOpacity(light.border, 1.0));
  ASSERT_TRUE(light.usesGlassEffect);
  const QList<PeekLayer::Shadow> shadows = layer->shadows();
  ASSERT_EQ(shadows.size(), 2);
  EXPECT_DOUBLE_EQ(shadows[0].opacity, 0.18);
  EXPECT_DOUBLE_EQ(shadows[0].yOffset, 4);
  EXPECT_DOUBLE_EQ(shadows[1].opacity, 0.34);
  EXPECT_DOUBLE_EQ(shadows[1].radius, 18);
  Palette flat = light;
  flat.usesGlassEffect = false;
  setEnvironmentPalette(host.get(), flat);
  for (const PeekLayer::Shadow& s : layer->shadows()) EXPECT_EQ(s.opacity, 0);
  setEnvironmentPalette(host.get(), light);

  // Pinning a back panel closes the others and leaves it at the front, with the accent border.
  click(va, l.pin.frame.center());
  EXPECT_EQ(peek.panels().size(), 1);
  EXPECT_EQ(peek.frontID(), a);
  l = va->placement();
  EXPECT_EQ(l.pin.symbol, "pin.fill");
  EXPECT_EQ(l.pin.tint, light.accent);
  EXPECT_EQ(va->helpText(l.pin.frame.center()), "Unpin");
  EXPECT_EQ(l.border, withOpacity(light.accent, 0.8));
  EXPECT_DOUBLE_EQ(l.borderWidth, 1.5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(layer->panelViews().size(), 1);
  EXPECT_EQ(layer->findChildren<PeekPanelView*>().size(), 1) << "the closed panel's view is gone";

  // A pinned child outlives its parent's close; the open-in-pane button hands the folder on.
  const QUuid c = open(h("c"), {}, a).id;
  peek.togglePin(c);
  click(va, va->placement().close.frame.center());
  ASSERT_EQ(peek.panels().size(), 1);
  EXPECT_EQ(peek.panels()[0].id, c);
  PeekPanelView* vc = layer->panelView(c);
  click(vc, vc->placement().openInPane.frame.center());
  EXPECT_EQ(navigated, QStringList{h("c")});
}

TEST_F(PeekLayerTest, BesideThePanelsThePointerReachesThePane) {
  make({"a/"});
  makeLayer();
  EXPECT_FALSE(layer->takesPointer());
  QWindow* window = host->windowHandle();
  ASSERT_NE(window, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(60, 60));
  EXPECT_EQ(below->presses, 1) << "with no panel open the layer takes nothing";

  const QUuid a = open(h("a")).id;
  EXPECT_TRUE(layer->takesPointer());
  const QRect frame = layer->panelView(a)->geometry();
  EXPECT_EQ(host->childAt(frame.center()), layer->panelView(a));
  // Beside the panel, and in its shadow just below it.
  for (QPoint beside :
       {QPoint(frame.right() + 40, frame.top() + 10), QPoint(frame.center().x(), frame.bottom() + 6)}) {
    EXPECT_EQ(host->childAt(beside), below);
    QTest::mouseClick(window, Qt::LeftButton, {}, beside);
  }
  EXPECT_EQ(below->presses, 3);
  QTest::mouseClick(window, Qt::LeftButton, {}, frame.center());
  EXPECT_EQ(below->presses, 3);
}

TEST_F(PeekLayerTest, DropsOntoAFolderPanelCopyWithCtrlAndMoveWithShift) {
  make({"box/", "far/1.txt", "far/2.txt", "far/3.txt", "far/4.txt"});
  makeLayer();
  const QUuid box = open(h("box")).id;
  PeekPanelView* v = layer->panelView(box);
  ASSERT_EQ(v->placement().shows, PeekPanelView::Content::empty);
  const QPoint inside = v->placement().content.center().toPoint();

  EXPECT_TRUE(hovers(v, inside, {h("far/1.txt")}));
  EXPECT_TRUE(v->isDropTargeted());
  EXPECT_DOUBLE_EQ(v->highlight(), 1) << "reduced motion: the highlight lands at once";

  struct Case {
    Qt::KeyboardModifiers held;
    QString file;
    bool sourceStays;
  } cases[] = {{Qt::ControlModifier, "1.txt", true}, {Qt::ShiftModifier, "2.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    held = c.held;
    EXPECT_TRUE(dropAt(v, inside, {h("far/" + c.file)}));
    EXPECT_FALSE(v->isDropTargeted());
    ASSERT_TRUE(test::waitUntil([&] {
      return QFileInfo::exists(h("box/" + c.file)) && QFileInfo::exists(h("far/" + c.file)) == c.sourceStays;
    }));
  }
  // The panel lists its folder again 700 ms after a drop.
  clock.advance(699);
  EXPECT_FALSE(peek.panel(box)->isLoading);
  clock.advance(1);
  EXPECT_TRUE(peek.panel(box)->isLoading);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(box)->isLoading; }));
  EXPECT_EQ(peek.panel(box)->items.size(), 2);
  EXPECT_EQ(v->placement().shows, PeekPanelView::Content::list);

  // One item of a larger drag from inside the module carries the whole drag.
  held = Qt::ControlModifier;
  drag.begin({h("far/3.txt"), h("far/4.txt")});
  EXPECT_TRUE(v->panelDrop({h("far/4.txt")}));
  EXPECT_TRUE(drag.payload().isEmpty());
  ASSERT_TRUE(test::waitUntil(
      [&] { return QFileInfo::exists(h("box/3.txt")) && QFileInfo::exists(h("box/4.txt")); }));

  // The folder itself, the folder holding it and an item already in it never reach the file system.
  clock.advance(1000);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(box)->isLoading; }));
  held = Qt::ShiftModifier;
  for (const QList<QString>& urls : {QList<QString>{h("box")}, {home()}, {h("box/1.txt")}}) {
    drag.begin(urls);
    EXPECT_FALSE(v->panelDrop(urls)) << urls.first().toStdString();
    EXPECT_TRUE(drag.payload().isEmpty());
  }
  EXPECT_EQ(clock.pending(), 0) << "nothing to list again";
  QCoreApplication::processEvents();
  EXPECT_EQ(QDir(h("box")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 4);
  EXPECT_TRUE(QFileInfo::exists(h("box/1.txt")));

  // A file panel takes no drop and shows no highlight; a drop handed to it still ends the drag.
  const QUuid file = open(h("far/1.txt"), {400, 40}).id;
  PeekPanelView* fv = layer->panelView(file);
  EXPECT_FALSE(hovers(fv, fv->placement().content.center().toPoint(), {h("far/3.txt")}));
  EXPECT_FALSE(fv->isDropTargeted());
  drag.begin({h("far/3.txt")});
  EXPECT_FALSE(fv->panelDrop({h("far/3.txt")}));
  EXPECT_TRUE(drag.payload().isEmpty());
}

TEST_F(PeekLayerTest, DropsOntoFolderRowsTakeTheWholeDragButNeverTheRowItself) {
  make({"top/inner/", "top/other/", "top/f.txt", "far/x.txt", "far/y.txt", "far/z.txt"});
  makeLayer();
  const QUuid top = open(h("top")).id;
  PeekPanelView* v = layer->panelView(top);
  PeekRowList* rows = v->rows();
  ASSERT_TRUE(rows->isVisible());
  QWidget* port = rows->viewport();

  // Hovering: a folder row is the target, a file row and a folder that is itself dragged are not.
  EXPECT_TRUE(hovers(port, rowCentre(v, h("top/inner")), {h("far/x.txt")}));
  EXPECT_EQ(rows->rowTarget(), h("top/inner"));
  EXPECT_FALSE(hovers(port, rowCentre(v, h("top/f.txt")), {h("far/x.txt")}));
  EXPECT_FALSE(rows->rowTarget());
  drag.begin({h("top/inner")});
  EXPECT_FALSE(hovers(port, rowCentre(v, h("top/inner")), {h("top/inner")}));
  EXPECT_FALSE(rows->rowTarget());
  drag.end();

  held = Qt::ControlModifier;
  EXPECT_TRUE(dropAt(port, rowCentre(v, h("top/inner")), {h("far/x.txt")}));
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(h("top/inner/x.txt")); }));
  EXPECT_TRUE(QFileInfo::exists(h("far/x.txt")));
  EXPECT_FALSE(rows->rowTarget());
  clock.advance(700);
  EXPECT_TRUE(peek.panel(top)->isLoading) << "the panel listing the row, not the row's folder";
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(top)->isLoading; }));

  // Shift moves the whole drag that one dropped item belongs to, less the row's own folder.
  held = Qt::ShiftModifier;
  drag.begin({h("top/inner"), h("far/y.txt"), h("far/z.txt")});
  EXPECT_TRUE(v->rowDrop(FileSystemService::makeItem(h("top/inner")), {h("far/y.txt")}));
  EXPECT_TRUE(drag.payload().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] {
    return QFileInfo::exists(h("top/inner/y.txt")) && QFileInfo::exists(h("top/inner/z.txt")) &&
           !QFileInfo::exists(h("far/y.txt"));
  }));
  EXPECT_TRUE(QFileInfo::exists(h("top/inner"))) << "the folder did not go into itself";

  // Refused: the row's own folder alone, and anything onto a file row; both end the drag.
  clock.advance(700);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(top)->isLoading; }));
  for (const auto& [target, urls] : {std::pair{QString("top/inner"), QList<QString>{h("top/inner")}},
                                     std::pair{QString("top/f.txt"), QList<QString>{h("far/x.txt")}}}) {
    drag.begin(urls);
    EXPECT_FALSE(v->rowDrop(FileSystemService::makeItem(h(target)), urls)) << target.toStdString();
    EXPECT_TRUE(drag.payload().isEmpty());
  }
  EXPECT_EQ(clock.pending(), 0);
}

TEST_F(PeekLayerTest, TheContentShowsLoadingEmptyUnreadableAndAFileSummary) {
  using C = PeekPanelView::Content;
  make({"full/one.txt", "full/two/", "empty/", "doc.txt", "docs/deep/note.txt"});
  makeLayer();
  const QUuid full = open(h("full")).id;
  PeekPanelView* v = layer->panelView(full);
  EXPECT_EQ(v->placement().shows, C::list);
  EXPECT_EQ(v->placement().countText, "2");
  // While it lists again only the spinner shows, and no count, though the old items are kept.
  peek.refresh(full);
  EXPECT_EQ(v->placement().shows, C::loading);
  EXPECT_FALSE(v->placement().count);
  EXPECT_FALSE(v->rows()->isVisible());
  EXPECT_EQ(peek.panel(full)->items.size(), 2);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(full)->isLoading; }));
  EXPECT_EQ(v->placement().shows, C::list);

  const QUuid empty = open(h("empty"), {300, 40}).id;
  PeekPanelView::Layout l = layer->panelView(empty)->placement();
  ASSERT_EQ(l.shows, C::empty);
  EXPECT_EQ(l.message->symbol, "tray");
  EXPECT_EQ(l.message->text, "This folder is empty");
  EXPECT_EQ(l.countText, "0");

  // A folder that vanishes while shown cannot be read when it is listed again.
  FileSystemService::removeTree(h("full"));
  peek.refresh(full);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(full)->isLoading; }));
  l = v->placement();
  ASSERT_EQ(l.shows, C::denied);
  EXPECT_EQ(l.message->symbol, "lock.fill");
  EXPECT_EQ(l.message->text, "This folder can’t be read");
  EXPECT_EQ(l.countText, "0");

  // A file: its size and where it is, with the home folder as "~"; no count.
  const QUuid file = open(h("doc.txt"), {500, 40}).id;
  PeekPanelView* fv = layer->panelView(file);
  l = fv->placement();
  ASSERT_EQ(l.shows, C::summary);
  EXPECT_FALSE(l.count);
  EXPECT_EQ(l.summary->rows[0].label, "Size");
  EXPECT_EQ(l.summary->rows[0].value, "5 bytes");
  EXPECT_EQ(l.summary->rows[1].label, "Where");
  EXPECT_EQ(l.summary->rows[1].value, "~");
  EXPECT_EQ(
      layer->panelView(open(h("docs/deep/note.txt"), {500, 300}).id)->placement().summary->rows[1].value,
      "~/docs/deep");
  QFile::remove(h("doc.txt"));
  EXPECT_EQ(fv->placement().summary->rows[0].value, "0 bytes") << "read again at every drawing";
  EXPECT_TRUE(fv->quickLookButton()->isVisible());
  fv->quickLookButton()->click();
  EXPECT_EQ(QuickLookController::shared().urls(), QList<QString>{h("doc.txt")});
  QuickLookController::shared().hide();
  fv->openButton()->click();
  EXPECT_EQ(desktop.calls, QStringList{"open " + h("doc.txt")});
}

TEST_F(PeekLayerTest, RowsOpenFurtherPanelsDragOutAndOpenTheInspector) {
  make({"top/inner/", "top/other/", "top/f.txt"});
  makeLayer();
  const QUuid top = open(h("top"), {100, 60}).id;
  PeekPanelView* v = layer->panelView(top);
  QWidget* port = v->rows()->viewport();

  // Hover follows the pointer from row to row and leaves with it.
  mouse(port, QEvent::MouseMove, rowCentre(v, h("top/inner")), {}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(v->rows()->hovered(), h("top/inner"));
  mouse(port, QEvent::MouseMove, rowCentre(v, h("top/f.txt")), {}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(v->rows()->hovered(), h("top/f.txt"));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(port, &leave);
  EXPECT_FALSE(v->rows()->hovered());

  // Two children of one panel open at the same cascaded point; a row whose panel is open fronts it.
  click(port, rowCentre(v, h("top/inner")));
  ASSERT_EQ(peek.panels().size(), 2);
  const QUuid inner = *peek.frontID();
  EXPECT_EQ(peek.panel(inner)->origin, QPointF(134, 86));
  EXPECT_EQ(peek.panel(inner)->parentID, top);
  click(port, rowCentre(v, h("top/f.txt")));
  ASSERT_EQ(peek.panels().size(), 3);
  EXPECT_EQ(peek.panels().last().origin, QPointF(134, 86));
  EXPECT_FALSE(peek.panels().last().isDirectory) << "a file opens as a file panel";
  click(port, rowCentre(v, h("top/inner")));
  EXPECT_EQ(peek.panels().size(), 3);
  EXPECT_EQ(peek.frontID(), inner);
  // Near the layer's bottom-right corner a child is pulled back inside, 8 points from the edges.
  peek.closeAll();
  const QUuid corner = open(h("top"), {0, 0}).id;
  peek.place(corner, {900, 600}, layer->bounds());
  PeekPanelView* vc = layer->panelView(corner);
  click(vc->rows()->viewport(), rowCentre(vc, h("top/other")));
  EXPECT_EQ(peek.panels().last().origin, QPointF(900 - 328, 600 - 368));

  // A row drags out as that one file.
  dragBy(vc->rows()->viewport(), rowCentre(vc, h("top/f.txt")), {0, 30});
  EXPECT_EQ(dragged, (QList<QList<QString>>{{h("top/f.txt")}}));
  EXPECT_TRUE(drag.payload().isEmpty());

  // A right click shows the inspector for that item; its own close lists the panel again, a click
  // elsewhere does not.
  EXPECT_FALSE(layer->inspectorFactory());
  click(vc->rows()->viewport(), rowCentre(vc, h("top/f.txt")), Qt::RightButton);
  EXPECT_FALSE(vc->inspectorTarget()) << "no inspector to show: no popover";
  QList<QList<FileItem>> asked;
  std::function<void()> closeIt;
  layer->setInspectorFactory([&](const QList<FileItem>& items, std::function<void()> onClose) {
    asked.append(items);
    closeIt = onClose;
    return new QLabel(QStringLiteral("inspector"));
  });
  click(vc->rows()->viewport(), rowCentre(vc, h("top/f.txt")), Qt::RightButton);
  ASSERT_EQ(asked.size(), 1);
  ASSERT_EQ(asked[0].size(), 1);
  EXPECT_EQ(asked[0][0].url, h("top/f.txt"));
  ASSERT_NE(vc->popover(), nullptr);
  EXPECT_TRUE(vc->popover()->isVisible());
  EXPECT_EQ(environmentPalette(vc->popover()->content()).accent, Palette::light().accent);
  EXPECT_EQ(vc->inspectorTarget()->url, h("top/f.txt"));
  closeIt();
  EXPECT_FALSE(vc->inspectorTarget());
  EXPECT_EQ(vc->popover(), nullptr);
  EXPECT_TRUE(peek.panel(corner)->isLoading);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(corner)->isLoading; }));
  click(vc->rows()->viewport(), rowCentre(vc, h("top/inner")), Qt::RightButton);
  ASSERT_NE(vc->popover(), nullptr);
  vc->popover()->close();
  EXPECT_FALSE(vc->inspectorTarget());
  EXPECT_FALSE(peek.panel(corner)->isLoading);
}

TEST_F(PeekLayerTest, NamesThatAreNotTextShowReplacedAndActOnTheirOwnBytes) {
  const QString odd = h(NativePath::decode("top/caf\xe9"));
  const QString lookAlike = h(QString::fromUtf8("top/caf\xef\xbf\xbd"));
  make({"top/", "far/x.txt"});
  for (const QString& path : {odd, lookAlike})
    ASSERT_EQ(::mkdir(NativePath::encode(path).constData(), 0755), 0);
  makeLayer();
  const QUuid top = open(h("top")).id;
  PeekPanelView* v = layer->panelView(top);
  ASSERT_EQ(v->rows()->itemModel().rowCount(), 2);
  EXPECT_EQ(v->rows()->itemModel().item(v->rows()->itemModel().rowOf(odd)).name,
            QString::fromUtf8("caf\xef\xbf\xbd"));

  held = Qt::ControlModifier;
  EXPECT_TRUE(dropAt(v->rows()->viewport(), rowCentre(v, odd), {h("far/x.txt")}));
  ASSERT_TRUE(test::waitUntil([&] { return NativePath::exists(odd + "/x.txt"); }));
  EXPECT_FALSE(QFileInfo::exists(lookAlike + "/x.txt"));

  dragBy(v->rows()->viewport(), rowCentre(v, odd), {0, 30});
  EXPECT_EQ(dragged, (QList<QList<QString>>{{odd}})) << "the drag carries the very bytes";
  click(v->rows()->viewport(), rowCentre(v, odd));
  const QUuid child = *peek.frontID();
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panel(child)->isLoading; }));
  EXPECT_EQ(peek.panel(child)->url, odd);
  EXPECT_EQ(layer->panelView(child)->placement().titleText, QString::fromUtf8("caf\xef\xbf\xbd"));
  EXPECT_EQ(peek.panel(child)->items.size(), 1);
  // The temporary folder's own clean-up cannot name these bytes.
  FileSystemService::removeTree(odd);
}

TEST_F(PeekLayerTest, Screenshots) {
  make({"Projects/Brevane/", "Projects/Navrillo/", "Projects/notes.md",
        "Projects/a very long file name indeed.txt", "Projects/report.pdf", "empty/", "todo.txt"});
  makeLayer({1080, 430});
  below->setAutoFillBackground(true);
  const QUuid projects = open(h("Projects"), {24, 24}).id;
  peek.togglePin(projects);
  open(h("todo.txt"), {380, 50});
  open(h("empty"), {736, 30});
  PeekPanelView* v = layer->panelView(projects);
  mouse(v->rows()->viewport(), QEvent::MouseMove, rowCentre(v, h("Projects/Navrillo")), {}, Qt::NoButton,
        Qt::NoButton);
  hovers(v->rows()->viewport(), rowCentre(v, h("Projects/Brevane")), {h("todo.txt")});
  for (const test::Look& look : test::looks()) {
    host->setLayoutDirection(look.direction());
    setEnvironmentPalette(host.get(), look.palette);
    QPalette qp = below->palette();
    qp.setColor(QPalette::Window, look.palette.surface);
    below->setPalette(qp);
    QCoreApplication::processEvents();
    test::screenshot(*host, QStringLiteral("peek-layer-%1").arg(look.name));
  }
}

}  // namespace
}  // namespace navrillo
