// The advanced search sheet over the real engine on a temporary tree: the typed sizes as a table of
// cases, each criterion from its control to the hits, the Search button and Return, Reset, the cloud
// scope, the results (summary, cap, sizes, dates), opening and inspecting a hit, results that come
// after the sheet moved on, and screenshots.
#include "windows/advanced_search_window.hpp"

#include <locale.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <limits>

#include "foundation/formatters.hpp"
#include "panes/support.hpp"
#include "sheet_support.hpp"
#include "test_graph.hpp"
#include "windows/detail/sheet_header.hpp"
#include "windows/search_results.hpp"

namespace navrillo {
namespace {

using namespace test;
using Unit = ByteUnit;

// A result of nullopt means no bound at all, which differs from a bound of 0 bytes.
TEST(SearchSizes, TypedTextsGiveDecimalBoundsOrNone) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  struct Case {
    const char* text;
    Unit unit;
    std::optional<qint64> bytes;
  };
  // Units are decimal and a comma counts as a decimal point: "1,5" MB is 1.5 × 1000000. "0.0001"
  // KB is 0.1 byte, cut to a bound of 0, while a typed "0" gives no bound. Hex is read too: 0x10
  // is 16, so 16000. Values past the 64-bit range stop at kMax: 9999999999 GB is about 10^19
  // bytes, above the limit of about 9.2 × 10^18. Spaces and tabs around the number are dropped,
  // but a newline or a unit typed in the field makes it invalid.
  for (const Case& c : {Case{"1,5", Unit::megabytes, 1500000},
                        Case{" 2\t", Unit::kilobytes, 2000},
                        Case{"0.0001", Unit::kilobytes, 0},
                        Case{"1e3", Unit::kilobytes, 1000000},
                        Case{"10e3", Unit::megabytes, 10000000000},
                        Case{"1.5", Unit::gigabytes, 1500000000},
                        Case{"0x10", Unit::kilobytes, 16000},
                        Case{"5", Unit::gigabytes, 5000000000},
                        Case{"1e400", Unit::kilobytes, kMax},
                        Case{"inf", Unit::kilobytes, kMax},
                        Case{"9999999999", Unit::gigabytes, kMax},
                        Case{"2 MB", Unit::megabytes, std::nullopt},
                        Case{"1,5 GB", Unit::gigabytes, std::nullopt},
                        Case{"abc", Unit::megabytes, std::nullopt},
                        Case{"0", Unit::megabytes, std::nullopt},
                        Case{"-3", Unit::megabytes, std::nullopt},
                        Case{"", Unit::megabytes, std::nullopt},
                        Case{"nan", Unit::megabytes, std::nullopt},
                        Case{"\n5", Unit::megabytes, std::nullopt},
                        Case{"5\n", Unit::megabytes, std::nullopt},
                        Case{"1.2.3", Unit::megabytes, std::nullopt}}) {
    EXPECT_EQ(AdvancedSearchWindow::bytes(QString::fromUtf8(c.text), c.unit), c.bytes)
        << '"' << c.text << '"';
  }
  // A German interface (and C library, where installed) reads "1,5" the same, not as 15 or 1.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Copied into a string because the next setlocale call may overwrite the text behind the
  // returned pointer. Both locales are process-wide and are put back for the tests that follow.
  const std::string numeric = ::setlocale(LC_NUMERIC, nullptr);
  ::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(AdvancedSearchWindow::bytes("1,5", Unit::gigabytes), 1500000000);
  EXPECT_EQ(AdvancedSearchWindow::bytes("1.5", Unit::gigabytes), 1500000000);
  ::setlocale(LC_NUMERIC, numeric.c_str());
  QLocale::setDefault(before);
}

// A small home folder, the engine that searches it and the stores a sheet needs. The engine
// belongs to world and not to the sheet, so query and hits outlive a closed sheet; several tests
// depend on this. world takes dir and desktop, so it has to be declared after desktop.
class SearchWindowTest : public SheetFixture {
 protected:
  std::unique_ptr<AppState> app;
  std::unique_ptr<CloudAccountStore> cloud;
  QList<CloudMount> mounts;
  QStringList revealed;
  RecordingDesktop desktop;
  TestGraph world{dir.path(), defaults, texts, desktop};
  SearchEngine& search = world.search;

  // The numbers after a path are its size in bytes and its age in days, chosen to fall on either
  // side of the criteria below: 400 days lies outside the last year, 2 days inside the last week,
  // and big.iso is exactly 2.5 MB. The hidden file matches "report" by name, so a search that let
  // it through would show it.
  void SetUp() override {
    mkdir("home");
    file("home/Reports/annual.pdf", 3000, 400);
    file("home/Reports/q1 report.PDF", 200, 2);
    file("home/Reports/notes.txt", 50, 40);
    file("home/empty.txt", 0, 1);
    file("home/big.iso", 2500000, 10);
    mkdir("home/Report drafts");
    age("home/Report drafts", 400);
    file("home/.hidden report.txt", 10);
    search.setHome(p("home"));
    app = std::make_unique<AppState>(defaults, p("home"), desktop);
    // The function reads mounts at the time of the call, so a test can change the list and then
    // call refreshMounts().
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [this] { return mounts; });
  }
  // Opens a sheet over the shared engine. Paths to be shown are collected in revealed instead of
  // going to a pane.
  std::unique_ptr<AdvancedSearchWindow> sheet() {
    auto w = std::make_unique<AdvancedSearchWindow>(
        world.over(*app, [this](GraphParts& parts) { parts.cloud = cloud.get(); }), p("home"),
        [this](const QString& url) { revealed.append(url); });
    w->show();
    return w;
  }
  // The names in the engine's own order, so comparing them also checks the sorting.
  QStringList hitNames() const {
    QStringList out;
    for (const SearchHit& h : search.hits()) out.append(h.name);
    return out;
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the caller goes on with
  // its next line.
  void runAndWait(AdvancedSearchWindow& w) {
    w.searchButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !search.isRunning(); }));
  }
};

TEST_F(SearchWindowTest, EachCriterionGoesFromItsControlToTheHits) {
  auto w = sheet();
  // The control actions are stored as functions so that they run after Reset in the loop, not
  // while the table is built.
  struct Case {
    const char* what;
    std::function<void()> set;
    QStringList hits;
  };
  const QList<Case> cases{
      {"name, case folded, folders first",
       [&] { QTest::keyClicks(w->nameField(), "REPORT"); },
       {"Report drafts", "Reports", "q1 report.PDF"}},
      {"kind folder", [&] { w->kindPicker()->activated(2); }, {"Report drafts", "Reports"}},
      {"kind file",
       [&] {
         // Setting the index from code does not emit activated, the signal of a user's choice, so
         // it is emitted by hand.
         w->kindPicker()->setCurrentIndex(1);
         w->kindPicker()->activated(1);
       },
       {"annual.pdf", "big.iso", "empty.txt", "notes.txt", "q1 report.PDF"}},
      {"file types",
       [&] { QTest::keyClicks(w->typesField(), " .PDF; iso"); },
       {"annual.pdf", "big.iso", "q1 report.PDF"}},
      {"at least 2.5 KB",
       [&] {
         // 2.5 × 1000 is 2500 bytes: annual.pdf with 3000 passes, q1 report.PDF with 200 does not.
         // Folders drop out once a size is asked for.
         QTest::keyClicks(w->minField(), "2,5");
         w->minUnitPicker()->setCurrentIndex(0);
       },
       {"annual.pdf", "big.iso"}},
      {"at most 2.5 MB, bounds inclusive",
       [&] {
         // 2.5 × 1000000 is exactly the size of big.iso, which must stay in the list because the
         // upper bound is inclusive.
         QTest::keyClicks(w->maxField(), "2.5");
         w->maxUnitPicker()->setCurrentIndex(1);
       },
       {"annual.pdf", "big.iso", "empty.txt", "notes.txt", "q1 report.PDF"}},
      // The folder's own date moved when its files were written.
      {"modified in the last 7 days",
       [&] { w->datePicker()->activated(2); },
       {"Reports", "empty.txt", "q1 report.PDF"}},
      {"modified in the last year",
       [&] { w->datePicker()->activated(4); },
       {"Reports", "big.iso", "empty.txt", "notes.txt", "q1 report.PDF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the criteria of the case before; otherwise they would add up and narrow the hits.
    w->resetButton()->click();
    c.set();
    runAndWait(*w);
    EXPECT_EQ(hitNames(), c.hits);
  }
  // No case touches the scope, so it still has its starting value after all the resets.
  EXPECT_EQ(search.query().scope, SearchQuery::Scope::subfolders);
}

TEST_F(SearchWindowTest, SizeFieldsWriteTheQueryAtOnceAndResetKeepsScopeAndUnits) {
  auto w = sheet();
  EXPECT_FALSE(w->searchButton()->isEnabled());
  QTest::keyClicks(w->minField(), "5");
  EXPECT_TRUE(w->searchButton()->isEnabled());
  // The bound is in the query before any search is started: 5 with the starting unit, megabytes.
  EXPECT_EQ(search.query().minBytes, 5000000);
  // Changing the unit alone recomputes the bound from the text already typed: 5 × 10^9.
  w->minUnitPicker()->setCurrentIndex(2);
  EXPECT_EQ(search.query().minBytes, 5000000000);
  // The key is added to the text, making "5x". That is no number, so the bound is removed instead
  // of staying at 5 GB.
  QTest::keyClicks(w->minField(), "x");
  EXPECT_FALSE(search.query().minBytes);
  EXPECT_EQ(w->minText(), "5x");  // what was typed stays

  w->scopeButtons()[0]->click();
  w->kindPicker()->activated(1);
  QTest::keyClicks(w->nameField(), "a");
  w->resetButton()->click();
  EXPECT_EQ(search.query().scope, SearchQuery::Scope::folder);
  EXPECT_EQ(search.query().kind, SearchQuery::Kind::any);
  EXPECT_TRUE(search.query().text.isEmpty());
  EXPECT_TRUE(w->minField()->text().isEmpty());
  // The unit picked above survives Reset, as the scope does; only the text is cleared.
  EXPECT_EQ(w->minUnit(), Unit::gigabytes);
  EXPECT_TRUE(w->nameField()->text().isEmpty());

  // This folder: no descent.
  QTest::keyClicks(w->nameField(), "t");
  runAndWait(*w);
  // notes.txt also contains a "t" but lies one level down in Reports, so it must be absent.
  EXPECT_EQ(hitNames(), (QStringList{"Report drafts", "Reports", "empty.txt"}));

  // A new sheet starts with empty size texts whatever the query still holds.
  QTest::keyClicks(w->maxField(), "1");
  // This destroys the sheet through its unique_ptr; it is not the Reset button. The query in the
  // engine keeps its largest size.
  w.reset();
  auto again = sheet();
  EXPECT_TRUE(again->maxField()->text().isEmpty());
  EXPECT_EQ(again->maxUnit(), Unit::megabytes);
  // The old bound is still in the query although the new sheet's field is empty. The click below
  // writes the empty fields back and removes it.
  EXPECT_EQ(search.query().maxBytes, 1000000);
  again->searchButton()->click();
  EXPECT_FALSE(search.query().maxBytes);  // recomputed from the empty fields
  settle();
}

// Reset is enabled exactly while it has something to clear: a criterion, a size text (one that is
// no number too), or hits shown after their criteria were emptied by hand. The scope is kept by
// Reset, so choosing one leaves Reset disabled.
TEST_F(SearchWindowTest, ResetIsEnabledOnlyWhileThereIsSomethingToReset) {
  auto w = sheet();
  EXPECT_FALSE(w->resetButton()->isEnabled()) << "a new sheet has nothing to reset";
  w->scopeButtons()[0]->click();
  EXPECT_FALSE(w->resetButton()->isEnabled()) << "Reset keeps the scope";
  struct Case {
    const char* what;
    std::function<void()> set;
  };
  // The cases run on one sheet, and the Reset at the end of each gives the next a clean start.
  const QList<Case> cases{
      {"a name", [&] { QTest::keyClicks(w->nameField(), "a"); }},
      {"file types", [&] { QTest::keyClicks(w->typesField(), "pdf"); }},
      {"a kind", [&] { w->kindPicker()->activated(1); }},
      {"a date", [&] { w->datePicker()->activated(2); }},
      {"a size text that is no number", [&] { QTest::keyClicks(w->minField(), "x"); }},
      {"a largest size", [&] { QTest::keyClicks(w->maxField(), "1"); }},
      {"hits whose name was cleared by hand",
       [&] {
         QTest::keyClicks(w->nameField(), "t");
         runAndWait(*w);
         // Without hits the case would prove nothing, because the cleared name alone leaves
         // nothing to reset.
         ASSERT_FALSE(search.hits().isEmpty());
         w->nameField()->clear();
         // clear() is a change from code and does not emit textEdited, so the signal is sent by
         // hand to act as the user's edit.
         Q_EMIT w->nameField()->textEdited(QString());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_TRUE(w->resetButton()->isEnabled());
    w->resetButton()->click();
    // For the last case this also shows that Reset drops the hits, since they alone kept the
    // button enabled.
    EXPECT_FALSE(w->resetButton()->isEnabled());
  }
  EXPECT_EQ(search.query().scope, SearchQuery::Scope::folder);
}

TEST_F(SearchWindowTest, ReturnStartsFromTheTextFieldsAndTheCloudScopeNeedsAFolder) {
  auto w = sheet();
  // An empty query: Return in the name field starts nothing and leaves the results empty.
  w->nameField()->setFocus();
  QTest::keyClick(w->nameField(), Qt::Key_Return);
  // Return must follow the same rule as the Search button, which is disabled while there is no
  // criterion.
  EXPECT_FALSE(search.isRunning());
  EXPECT_TRUE(search.hits().isEmpty());
  QTest::keyClicks(w->typesField(), "txt");
  QTest::keyClick(w->typesField(), Qt::Key_Return);
  EXPECT_TRUE(search.isRunning());
  ASSERT_TRUE(waitUntil([&] { return !search.isRunning(); }));
  EXPECT_EQ(hitNames(), (QStringList{"empty.txt", "notes.txt"}));

  QAbstractButton* cloudScope = w->scopeButtons()[3];
  // The cloud scope has nothing to search while the mount list is empty.
  EXPECT_FALSE(cloudScope->isEnabled());
  EXPECT_TRUE(w->cloudNote()->isHidden());
  // The mount is a folder of the same tree, so the cloud scope has files to find without any
  // network.
  mounts = {CloudMount{p("home/Reports"), CloudProvider::other, QStringLiteral("ann@example.com"),
                       p("home/Reports")}};
  cloud->refreshMounts();
  ASSERT_TRUE(cloudScope->isEnabled());
  cloudScope->click();
  EXPECT_FALSE(w->cloudNote()->isHidden());
  runAndWait(*w);
  // The types field still says txt. empty.txt matches it as before but lies outside the mounted
  // folder, so only notes.txt is left.
  EXPECT_EQ(hitNames(), QStringList{"notes.txt"});
  EXPECT_TRUE(search.hits()[0].location.endsWith(" · ann@example.com"));
}

TEST_F(SearchWindowTest, ResultsShowCountCapSizesAndDates) {
  auto w = sheet();
  SearchResults* results = w->results();
  // Watches the model for the rest of the test and aborts on a broken model rule, such as rows
  // changed without the matching signals.
  QAbstractItemModelTester tester(results->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(results->summaryText(), "0 results");
  EXPECT_EQ(results->emptyLabel()->text(), "No results");
  EXPECT_FALSE(results->showsList());

  QTest::keyClicks(w->nameField(), "empty");
  w->searchButton()->click();
  // Checked before events are processed, so the text must change in the click itself and not when
  // the first results come.
  EXPECT_EQ(results->summaryText(), "Searching…");
  EXPECT_TRUE(results->showsList());  // the blank list, not "No results", while it runs
  ASSERT_TRUE(waitUntil([&] { return !search.isRunning(); }));
  EXPECT_EQ(results->summaryText(), "1 result");
  EXPECT_TRUE(results->truncationLabel()->isHidden());
  EXPECT_EQ(SearchResults::sizeText(search.hits()[0]), "0 bytes");
  EXPECT_EQ(search.hits()[0].location, "home");

  w->resetButton()->click();
  QTest::keyClicks(w->nameField(), "report");
  runAndWait(*w);
  // Folders sort first, so this hit is "Report drafts". A folder shows a dash, unlike the empty
  // file above with its "0 bytes".
  EXPECT_EQ(SearchResults::sizeText(search.hits()[0]), "—");
  EXPECT_EQ(SearchResults::dateText(search.hits()[0], texts.locale()),
            Formatters::date(search.hits()[0].modified, texts.locale()));
  // A hit built with no values has no modification time and gets a dash instead of a made-up date.
  EXPECT_EQ(SearchResults::dateText(SearchHit{}, texts.locale()), "—");

  // Five files more than the limit, so the cap is really reached: 2005 match and 2000 are listed.
  for (int i = 0; i < SearchEngine::limit + 5; ++i) file(QString("home/many/item%1.log").arg(i));
  w->resetButton()->click();
  QTest::keyClicks(w->typesField(), "log");
  runAndWait(*w);
  EXPECT_EQ(results->summaryText(), "2000 results");
  EXPECT_FALSE(results->truncationLabel()->isHidden());
  EXPECT_EQ(results->truncationLabel()->text(), "Showing the first 2000 results.");
  // The label holds a palette entry and not a fixed colour, so it can follow the light and dark
  // palettes.
  EXPECT_EQ(results->truncationLabel()->color(), &Palette::disk);
  EXPECT_EQ(results->model()->rowCount(), 2000);
}

TEST_F(SearchWindowTest, ADoubleClickShowsTheHitsFolderAndARightClickInspectsIt) {
  auto w = sheet();
  QTest::keyClicks(w->nameField(), "re");
  runAndWait(*w);
  // Folders first: "Report drafts", "Reports", then "q1 report.PDF".
  ASSERT_EQ(hitNames().mid(0, 3), (QStringList{"Report drafts", "Reports", "q1 report.PDF"}));
  QListView* list = w->results()->list();
  // Marks the search as open first, so that the false checked below is the work of the double
  // click.
  search.setOpen(true);
  // Row 2 is a file, so the folder that contains it is shown.
  doubleClick(list->viewport(), w->results()->rowRect(2).center());
  EXPECT_EQ(revealed, QStringList{p("home/Reports")});
  EXPECT_FALSE(search.isOpen());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(hitNames().size(), 3);  // the engine keeps its hits

  // The double click hid the sheet, so it has to be shown again before the next one.
  w->show();
  // Row 0 is a folder, and it is shown itself, not its parent.
  doubleClick(list->viewport(), w->results()->rowRect(0).center());
  EXPECT_EQ(revealed.last(), p("home/Report drafts"));

  w->show();
  const QPoint second = w->results()->rowRect(1).center();
  // The event is built by hand and sent to the viewport, because the list's rows receive their
  // mouse positions in viewport coordinates.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, second, list->viewport()->mapToGlobal(second));
  QApplication::sendEvent(list->viewport(), &menu);
  ASSERT_TRUE(w->inspectorTargets());
  ASSERT_EQ(w->inspectorTargets()->size(), 1);
  EXPECT_EQ(w->inspectorTargets()->first().url, p("home/Reports"));
  // A hit that has gone since: nothing to inspect, and its folder can still be shown.
  w->setInspectorTargets(std::nullopt);
  // Only the file goes; its row stays because the engine keeps its hits. The targets were cleared
  // just before, so those of the previous right click cannot be mistaken for new ones.
  ASSERT_TRUE(QFile::remove(p("home/Reports/q1 report.PDF")));
  const QPoint third = w->results()->rowRect(2).center();
  QContextMenuEvent gone(QContextMenuEvent::Mouse, third, list->viewport()->mapToGlobal(third));
  QApplication::sendEvent(list->viewport(), &gone);
  EXPECT_FALSE(w->inspectorTargets());
}

// Results that arrive after the sheet moved on are dropped: those of a search that a newer one
// replaced, and those of a search still running when the sheet closed.
TEST_F(SearchWindowTest, ResultsArrivingAfterTheSheetMovedOnAreDropped) {
  auto w = sheet();
  QTest::keyClicks(w->nameField(), "annual");
  w->searchButton()->click();
  // Selecting the text makes the next keys replace it; otherwise the name would become
  // "annualnotes".
  w->nameField()->selectAll();
  QTest::keyClicks(w->nameField(), "notes");
  // Starts the second search without waiting for the first, whose results may still be on their
  // way. Only notes.txt may appear afterwards.
  w->searchButton()->click();
  settle();
  EXPECT_EQ(hitNames(), QStringList{"notes.txt"});

  w->nameField()->selectAll();
  QTest::keyClicks(w->nameField(), "big");
  w->searchButton()->click();
  // The closing must meet a search that is still running, or the checks below would not test the
  // dropping of late results.
  ASSERT_TRUE(search.isRunning());
  w->closeButton()->click();
  EXPECT_FALSE(search.isRunning());
  settle();
  // Neither big.iso nor the notes.txt of the search before is left. Compare the double click on a
  // hit, which closes the sheet with no search running and keeps the hits.
  EXPECT_TRUE(search.hits().isEmpty());
  EXPECT_EQ(search.query().text, "big");  // the criteria stay for the next opening
}

TEST_F(SearchWindowTest, Screenshots) {
  auto w = sheet();
  QTest::keyClicks(w->nameField(), "r");
  // 0.01 KB is 10 bytes, so the pictures show a filled size field with a comma while the bound
  // itself excludes little.
  QTest::keyClicks(w->minField(), "0,01");
  w->minUnitPicker()->setCurrentIndex(0);
  runAndWait(*w);
  for (const Look& look : looks()) screenshot(*w, "search", look);
  w->resetButton()->click();
  for (const Look& look : looks()) screenshot(*w, "search-empty", look);
  // The longest texts of the table fit the sheet's rows.
  texts.setLanguage(AppLanguage::de);
  // A new sheet is made after the language change, so its texts and its size are worked out in
  // German from the start.
  auto german = sheet();
  screenshot(*german, "search-de", looks()[0]);
}

}  // namespace
}  // namespace navrillo
