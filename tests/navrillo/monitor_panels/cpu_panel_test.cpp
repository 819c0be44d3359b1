// The CPU panel: its overview rows and core bar for machines of one and of many cores, and, inside
// the ribbon over an engine on a fixture /proc, the busiest processes with their quit actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// The figures come from two sources: this test hands made-up SystemInfo values to static
// functions, while the fixture after it runs an engine on files written in the layout of /proc.
// Its open() lets the engine take a first sample, changes the files, opens the popover from the
// tile and waits for ranked processes. A CPU share is the growth of a process's counter over the
// time passed, so the files and the fake clock have to move together, which busier() does. Quit
// requests are followed as far as the ribbon's pending question or a recording callback.
TEST(CPUOverview, RowsCoresAndBar) {
  QTemporaryDir d;
  UserDefaults store(d.filePath("d.json"));
  LocalizationManager t(Defaults(store), AppLanguage::en);
  struct Case {
    const char* name;
    SystemInfo info;
    QString cores;
    // A class gets its share of the bar less 2 points: 8 of 12 cores on 300 points are 200 - 2 =
    // 198, and 4 of 12 are 100 - 2 = 98.
    QList<double> segments;  // on a 300-point bar
    QStringList labels;
  };
  const QList<std::pair<QString, int>> hybrid{{QStringLiteral("Performance"), 8},
                                              {QStringLiteral("Efficiency"), 4}};
  // Two cases guard the arithmetic. A core count of 0 is treated as 1, so the single class takes
  // 300 - 2 = 298. With 1 core of 400 the share is 0.75 points, and taking off 2 would go below
  // zero, so the width stops at 0; the other class has 299.25 - 2 = 297.25.
  const Case cases[] = {
      {"one core, no classes", {"Chip", 1, {}, {}, 0, 1'000'000'000}, "1", {}, {"Chip", "Cores", "Memory"}},
      {"hybrid",
       {"Chip", 12, hybrid, {}, 0, 0},
       "8 performance · 4 efficiency",
       {198, 98},
       {"Chip", "Cores", "Memory"}},
      {"no count divides by one",
       {"", 0, {{QStringLiteral("CPU"), 1}}, {}, 0, 0},
       "1 cpu",
       {298},
       {"Chip", "Cores", "Memory"}},
      {"a share under two points",
       {"", 400, {{QStringLiteral("A"), 399}, {QStringLiteral("B"), 1}}, {}, 0, 0},
       "399 a · 1 b",
       {297.25, 0},
       {"Chip", "Cores", "Memory"}},
      {"graphics without cores",
       {"", 1, {}, QStringLiteral("Mesa"), 0, 0},
       "1",
       {},
       {"Chip", "Cores", "Graphics", "Memory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With classes the text joins count and lower-cased name for each of them; without classes it
    // is the bare core count.
    EXPECT_EQ(CPUDetailPanel::coresText(c.info), c.cores);
    // The widths are compared exactly, with no tolerance, so even a rounding difference from
    // reordered arithmetic would show here.
    EXPECT_EQ(CPUDetailPanel::coreSegments(c.info, 300), c.segments);
    QStringList labels;
    for (const CPUDetailPanel::Row& r : CPUDetailPanel::overviewRows(c.info, t)) labels.append(r.label);
    EXPECT_EQ(labels, c.labels);
  }
  SystemInfo gpu{"", 1, {}, QStringLiteral("Mesa"), 10, 0};
  // The graphics row stands between Cores and Memory, hence index 2. It exists through the name
  // alone: the next line has 10 graphics cores but no name and gets just the three other rows.
  EXPECT_EQ(CPUDetailPanel::overviewRows(gpu, t)[2].value, "Mesa · 10 cores");
  EXPECT_EQ(CPUDetailPanel::overviewRows(SystemInfo{"", 1, {}, {}, 10, 0}, t).size(), 3) << "no name, no row";
}

class CPUPanelTest : public test::PanelsFixture {
 protected:
  // Filled by open(), because the graph needs the engine. It is declared before the ribbon and so
  // destroyed after it, which keeps the graph alive as long as the ribbon built on it.
  std::optional<PanelGraph> g;
  std::unique_ptr<ToolPanel> r;
  // Processor times in /proc are counted in clock ticks, whose rate is a property of the running
  // system. Asking for it keeps the shares below right at any rate.
  const quint64 tck = quint64(::sysconf(_SC_CLK_TCK));

  // Leaves the ribbon open at the CPU popover with ranked processes in it; without a desktop
  // given, the fixture's own is used. A failed ASSERT in here ends this function but not the
  // calling test, which is why tests that use the ribbon's panel check it before going on.
  void open(int cores, bool forceQuit, DesktopServices* on = nullptr) {
    machine(cores, false);
    f.put("proc/cpuinfo", QByteArray("processor : 0\nmodel name : Test Chip 9000\n").repeated(cores));
    // All three processes start at zero ticks. Process 10 is never written again, so its share
    // stays 0 and it is missing from the ranked list, although it counts among the 3 processes of
    // the detail text.
    f.put("proc/10/stat", test::statLine(10, "idle", 0, 100, 9));
    f.put("proc/11/stat", test::statLine(11, "busy", 0, 100, 9));
    f.put("proc/12/stat", test::statLine(12, "some", 0, 100, 9));
    f.put("tools/bin/busy", "#!");
    // Process 11 alone gets a link to a program file. Process 12 has no path, which the reveal
    // test relies on.
    f.link("proc/11/exe", f.dir.filePath("tools/bin/busy"));
    makeEngine();
    g.emplace(graph(on ? *on : desktop));
    // What the panel reads about the machine and what it may do is put into the graph before the
    // ribbon is built from it.
    g->systemInfo = SystemInfoProbe::read(f.root);
    g->capabilities.forceQuit = forceQuit;
    r = std::make_unique<ToolPanel>(*g);
    setEnvironmentPalette(r.get(), Palette::light());
    r->resize(900, 48);
    r->show();
    engine->start();
    // The first sample must have read the zero counters before busier() overwrites them; otherwise
    // there would be no earlier value to measure the growth from.
    ASSERT_TRUE(test::waitUntil([&] { return engine->processCount() == 3; }));
    busier();
    QByteArray stat = "cpu  600 0 100 1300 0 0 0 0\n";
    for (int i = 0; i < cores; ++i) stat += "cpu" + QByteArray::number(i) + " 1 0 1 8 0 0 0 0\n";
    f.put("proc/stat", stat);
    r->toggleSystem();
    // Runs the tile's action itself, so opening the popover does not depend on where the tile lies
    // in the ribbon.
    r->tile(MetricKind::cpu)->tile()->config().primaryAction();
    ASSERT_TRUE(test::waitUntil([&] { return !engine->state(MetricKind::cpu).topProcesses.isEmpty(); }));
  }
  // Counts the calls of busier(), because the counters in /proc add up over a process's life. At
  // 100 ticks a second process 11 is written as 500, then 1000: a growth of 500 in the 1000 ticks
  // of ten seconds, one half each time. Writing 500 twice would read as no work at all.
  quint64 rounds = 0;
  // Ten seconds in which process 11 runs half the time and process 12 a tenth of it.
  void busier() {
    ++rounds;
    clock.advance(10);
    f.put("proc/11/stat", test::statLine(11, "busy", rounds * 5 * tck, 100, 9));
    f.put("proc/12/stat", test::statLine(12, "some", rounds * 1 * tck, 100, 9));
  }
  // Null while the tile has no panel, or one of another type.
  CPUDetailPanel* panel() const { return qobject_cast<CPUDetailPanel*>(r->tile(MetricKind::cpu)->panel()); }
};

TEST_F(CPUPanelTest, BusiestProcessesAndTheirQuitActions) {
  open(64, true);
  CPUDetailPanel* p = panel();
  ASSERT_TRUE(p);
  EXPECT_TRUE(r->tile(MetricKind::cpu)->detailPopover()->isVisible());
  EXPECT_EQ(p->shell()->selection(), int(CPUDetailPanel::Tab::overview));
  EXPECT_EQ(p->shell()->detailLabel()->text(), "64 cores · 3 processes");
  EXPECT_EQ(p->shell()->placement().content.height(), 300);
  QTest::mouseClick(p->shell()->tabButton(1), Qt::LeftButton);
  // Both tabs have the same content height, so switching between them leaves the popover's size
  // alone.
  EXPECT_EQ(p->shell()->placement().content.height(), 300);
  RankedProcessList* list = p->processes();
  ASSERT_FALSE(list->showsEmptyNote());
  QList<qint32> pids;
  for (const RankedProcess& rp : list->processes()) pids.append(rp.id());
  EXPECT_EQ(pids, (QList<qint32>{11, 12})) << "the engine's order";
  // New samples redraw the same children: nothing is rebuilt per sample.
  const auto children = p->findChildren<QWidget*>();
  const QWidget* action = p->actionButton();
  // The list already holds two processes, so waiting for its size alone would end at once. The
  // higher count of sampler starts shows that a new round has begun.
  const int starts = engine->samplerStarts().processes;
  busier();
  // The files and the clock are changed before the tick, so that the new sample finds ten more
  // seconds of work.
  engine->tick();
  ASSERT_TRUE(test::waitUntil(
      [&] { return engine->samplerStarts().processes > starts && p->processes()->processes().size() == 2; }));
  EXPECT_EQ(p->findChildren<QWidget*>(), children);
  EXPECT_EQ(p->actionButton(), action) << "the same first process keeps the same button";
  EXPECT_EQ(p->processes()->view()->model(), p->processes()->model());
  for (const test::Look& look : test::looks()) {
    test::dress(*p, look);
    // Changing the tab with the look gets both into the pictures: the overview for right to left,
    // the processes otherwise.
    p->shell()->setSelection(look.rtl ? 0 : 1);
    QCoreApplication::processEvents();
    test::screenshot(*p, QStringLiteral("cpu-%1").arg(look.name));
  }

  // The action is aimed at the first process of the list, so its title follows the ranking.
  EXPECT_EQ(p->actionButton()->text(), "Quit busy");
  EXPECT_EQ(p->actionButton()->tone(), PanelActionButton::Tone::danger);
  QTest::mouseClick(p->actionButton(), Qt::LeftButton);
  ASSERT_TRUE(r->pendingQuit());
  EXPECT_EQ(r->pendingQuit()->process.pid, 11);
  EXPECT_FALSE(r->pendingQuit()->force);
  // The 9 is the last argument given to statLine(). A process number can be used again once its
  // process has ended; together with the start time it still tells the two apart.
  EXPECT_EQ(r->pendingQuit()->process.startTime, 9u) << "the sampled start time travels with the request";
  // The confirmation takes the place of the popovers, as any window over them does.
  ASSERT_TRUE(test::waitUntil([&] { return !r->expandedKind(); }));
  // Turned down, so the request is checked but never carried out.
  r->quitDialog()->reject();
}

TEST_F(CPUPanelTest, RowMenuQuitsAndForceQuitsTheRowsProcess) {
  open(4, true);
  QList<std::pair<qint32, bool>> requests;
  // A second panel outside the ribbon, with a callback that records requests instead of asking the
  // user. Nothing feeds it samples, so the engine's state is handed over by hand below.
  CPUDetailPanel p(*g, [&](const ProcessUsage& u, bool force) { requests.append({u.pid, force}); });
  PanelFigures figures;
  figures.state = engine->state(MetricKind::cpu);
  p.setFigures(figures);
  p.shell()->setSelection(1);
  p.show();
  // The list has to be laid out before visualRect() can say where a row lies.
  QCoreApplication::processEvents();
  RankedProcessList* list = p.processes();
  const QRect row1 = list->view()->visualRect(list->model()->index(1));
  // The event carries the point twice, in viewport and in screen coordinates: the first finds the
  // row, the second places the menu. It goes to the viewport, where item views receive their mouse
  // and menu events.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row1.center(),
                              list->view()->viewport()->mapToGlobal(row1.center()));
  QApplication::sendEvent(list->view()->viewport(), &menuEvent);
  // The cast matters: a popup that is not a menu, such as the ribbon's popover from open(), must
  // not end the wait.
  ASSERT_TRUE(test::waitUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Quit");
  EXPECT_EQ(menu->actions()[1]->text(), "Force Quit");
  menu->actions()[1]->trigger();
  menu->close();
  // The second request skips the menu widget and runs row 0's first entry directly. Together the
  // two show that a request carries the process of its own row and the force flag of its own
  // entry: 12 forced, then 11 not.
  list->menuFor(0)[0].action();
  EXPECT_EQ(requests, (QList<std::pair<qint32, bool>>{{12, true}, {11, false}}));

  // The reveal button shows the process's program in the active pane; a row without a path has
  // no subtitle and its reveal does nothing.
  ASSERT_EQ(list->processes()[0].usage.executablePath, f.dir.filePath("tools/bin/busy"));
  EXPECT_FALSE(list->processes()[1].usage.executablePath);
  QSignalSpy posted(&NotificationCenter::shared(), &NotificationCenter::posted);
  // The reveal button is 18 wide and ends 12 before the row's right edge, so a point 14 from that
  // edge falls inside it.
  const QRect row0 = list->view()->visualRect(list->model()->index(0));
  QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {},
                    QPoint(row0.right() - 14, row0.center().y()));
  ASSERT_TRUE(test::waitUntil([&] { return app->activePane()->directory() == f.dir.filePath("tools/bin"); }));
  const QRect row1again = list->view()->visualRect(list->model()->index(1));
  QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {},
                    QPoint(row1again.right() - 14, row1again.center().y()));
  // Gives a navigation that was wrongly started the chance to run before the directory is found
  // unchanged.
  QCoreApplication::processEvents();
  EXPECT_EQ(app->activePane()->directory(), f.dir.filePath("tools/bin"));
}

TEST_F(CPUPanelTest, WithoutForceQuitTheMenusOpenTheSystemMonitor) {
  open(1, false);
  CPUDetailPanel* p = panel();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->shell()->detailLabel()->text(), "1 cores · 3 processes");
  EXPECT_FALSE(p->coreBar()) << "no core classes, no bar";
  EXPECT_EQ(p->actionButton()->text(), texts.t("process.activityMonitor"));
  QTest::mouseClick(p->actionButton(), Qt::LeftButton);
  EXPECT_EQ(desktop.calls.count("monitor"), 1);
  const auto items = p->processes()->menuFor(0);
  // Quit and Force Quit are both gone, replaced by one entry that does the same as the button: the
  // count of monitor starts goes from 1 to 2.
  ASSERT_EQ(items.size(), 1);
  items[0].action();
  EXPECT_EQ(desktop.calls.count("monitor"), 2);
  EXPECT_FALSE(r->pendingQuit());
}

TEST_F(CPUPanelTest, WithNoMonitorNorTerminalInstalledTheButtonSaysWhy) {
  // This desktop has neither a system monitor nor a terminal to start. The action stays in view
  // but disabled, and button and menu entry give the same reason, one as a tool tip and the other
  // in its unavailable field.
  open(1, false, &bareDesktop);
  CPUDetailPanel* p = panel();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->actionButton()->text(), "Open System Monitor");
  EXPECT_FALSE(p->actionButton()->isEnabled());
  EXPECT_EQ(p->actionButton()->toolTip(), "No system monitor or terminal is installed.");
  const auto items = p->processes()->menuFor(0);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].unavailable, "No system monitor or terminal is installed.");
  test::screenshot(*p, "cpu-no-system-monitor");
}

TEST_F(CPUPanelTest, NoRankedProcessesShowTheNote) {
  // The engine is made but not started: the panel sees nothing but the figures given here, whose
  // process list is empty.
  machine(1, false);
  makeEngine();
  g.emplace(graph());
  CPUDetailPanel p(*g, [](const ProcessUsage&, bool) {});
  PanelFigures figures;
  figures.state.detail = QStringLiteral("1 cores · 0 processes");
  p.setFigures(figures);
  EXPECT_TRUE(p.processes()->showsEmptyNote());
  EXPECT_EQ(p.processes()->emptyNote()->text(), "No significant usage right now");
  EXPECT_EQ(p.actionButton()->symbol(), "speedometer");
  // A new sample that changes nothing the action depends on keeps the same button.
  PanelActionButton* before = p.actionButton();
  // The fraction is all that changes. The process list stays empty and the action with it, so
  // replacing the button would give a different pointer.
  figures.state.fraction = 0.5;
  p.setFigures(figures);
  EXPECT_EQ(p.actionButton(), before);
}

}  // namespace
}  // namespace navrillo
