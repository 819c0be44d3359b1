// The file inspector over real files: what it says about the items, sizes measured on request and
// the largest items, the open button, the fourteen actions and their target menus, and the Trash
// behind a confirmation that acts only on what the user saw.
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "foundation/formatters.hpp"
#include "inspector_fixture.hpp"
#include "inspectors/file_inspector.hpp"

namespace navrillo::test {
namespace {

using FileAction = FileInspector::Action;

// Drives a FileInspector over real files and checks both what it reports and what its actions do
// to the disk, the clipboard, the panes and the share. Each inspector gets the fixture's shared
// services, its items, a pane and a close callback, whose count `closes` runs on through a whole
// test. Expectations read `summary()` and `tiles()` and, in places, compare the widgets with them.
// Measuring, transfers, the Trash and sharing finish after the call returns, so those tests turn
// the event loop with `waitUntil` before looking.
class FileInspectorTest : public InspectorFixture {
 protected:
  std::unique_ptr<FileInspector> inspect(const QStringList& rels) {
    auto w = std::make_unique<FileInspector>(objects(), items(rels), pane(), onClose());
    setEnvironmentPalette(w.get(), Palette::light());
    return w;
  }
  // An action without a tile gives a default Tile instead of a failure, so a check on the result
  // should compare something a default Tile would not have, such as its title or symbol.
  static FileInspector::Tile tileOf(const FileInspector& w, FileAction a) {
    for (const FileInspector::Tile& t : w.tiles())
      if (t.action == a) return t;
    return {};
  }
  // What a browser on this machine gets at `url` (redirects followed), within a bound.
  static std::optional<QByteArray> fetch(const QString& url) {
    QNetworkAccessManager http;
    QNetworkReply* reply = http.get(QNetworkRequest(QUrl(url)));
    reply->setParent(&http);
    // The abort comes at 10 s and the wait below ends at 15 s, so a stalled request finishes with
    // an error first and gives nullopt. With the reply as context, the timer dies with it if the
    // fetch ends sooner.
    QTimer::singleShot(10000, reply, &QNetworkReply::abort);
    if (!waitUntil([&] { return reply->isFinished(); }, 15000)) return std::nullopt;
    if (reply->error() != QNetworkReply::NoError) return std::nullopt;
    return reply->readAll();
  }
};

TEST_F(FileInspectorTest, SaysWhatTheItemsAreAndWhatTheyHold) {
  make({"a.txt=hello", "docs/", "docs/in.txt=12345", "pics/", "b.bin=123"});
  reload(pane());
  const FileItem folder = item("docs");
  // Measured before the inspectors exist, so the folder case below finds a known size and offers
  // no measuring. `pics` is never requested, which is what makes the mixed selection offer it.
  sizes.request(folder);
  ASSERT_TRUE(waitUntil([&] { return sizes.size(folder).has_value(); }));
  // A plain folder on disk, turned into a package only in this copy of the item. The size of 777
  // matches nothing on disk, so seeing it proves that the figure comes from the item.
  FileItem package = item("pics");
  package.isPackage = true;
  package.size = 777;

  struct Case {
    const char* name;
    QList<FileItem> items;
    QString title, subtitle, size, files, folders, openText, iconSymbol;
    bool measure;
    bool dated;
  };
  const Case cases[] = {
      {"one file",
       {item("a.txt")},
       "a.txt",
       item("a.txt").kindDescription(texts),
       "5 bytes",
       "1",
       "0",
       texts.t("menu.quickLook"),
       "doc",
       false,
       true},
      {"one folder with a known size",
       {folder},
       "docs",
       folder.kindDescription(texts),
       Formatters::bytes(*sizes.size(folder)),
       "—",
       "—",
       "Open in Panel",
       "folder",
       false,
       true},
      {"a package counts as a file",
       {package},
       "pics",
       package.kindDescription(texts),
       "777 bytes",
       "1",
       "0",
       texts.t("menu.quickLook"),
       "folder",
       false,
       true},
      {"three items, one folder unmeasured",
       {item("a.txt"), item("pics"), item("b.bin")},
       "3 items",
       "3 items selected",
       "",
       "—",
       "—",
       texts.t("menu.quickLook"),
       "square.stack",
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInspector w(objects(), c.items, pane(), onClose());
    const FileInspector::Summary s = w.summary();
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.subtitle, c.subtitle);
    EXPECT_EQ(s.iconSymbol, c.iconSymbol);
    EXPECT_EQ(s.offersMeasure, c.measure);
    EXPECT_EQ(w.strip()->cell(0)->showsMeasure(), c.measure);
    // The size text is compared only where nothing is left to measure; the mixed selection has an
    // empty string in its row because its figure is not under test.
    if (!c.measure) {
      EXPECT_EQ(s.size.value, c.size);
    }
    EXPECT_EQ(s.files.value, c.files);
    EXPECT_EQ(s.folders.value, c.folders);
    EXPECT_EQ(s.openText, c.openText);
    EXPECT_EQ(w.openButton()->look().text, c.openText);
    // Both sides are booleans: the dash must appear exactly when the case has no date, which here
    // is the selection of three items.
    EXPECT_EQ(s.modified.value == QStringLiteral("—"), !c.dated);
    EXPECT_TRUE(s.size.prefix.isEmpty());
    // `isVisibleTo` asks whether the section would show if the panel did, so it works on a panel
    // that was never shown. A plain `isVisible` would be false here whatever the section's state.
    EXPECT_FALSE(w.largestSection()->isVisibleTo(&w));
    EXPECT_EQ(w.width(), FileInspector::kWidth);
  }
}

TEST_F(FileInspectorTest, MeasuresOnRequestAndListsTheFiveLargest) {
  QStringList tree{"big/"};
  // File i holds i * 10 bytes, so the folder holds 10 + 20 + ... + 70 = 280 bytes in seven files.
  for (int i = 1; i <= 7; ++i) tree.append(QStringLiteral("big/f%1=%2").arg(i).arg(QString(i * 10, 'x')));
  tree.append("c.txt=abc");
  make(tree);
  auto w = inspect({"big", "c.txt"});
  EXPECT_TRUE(w->summary().offersMeasure);
  // The checks up to the wait run before the event loop turns again. They hold only because the
  // click itself marks the walk as running; the wait relies on this too, or it would end before
  // the walk began.
  w->strip()->cell(0)->measureButton()->click();
  EXPECT_TRUE(w->measured());
  // At once: the walk runs, the figures are partial and the bar shows.
  EXPECT_TRUE(w->summary().showsProgress);
  EXPECT_TRUE(w->strip()->isBusy());
  EXPECT_EQ(w->summary().size.prefix, QStringLiteral("≥ "));
  ASSERT_TRUE(waitUntil([&] { return !w->stats().summary().isComputing; }));
  FileInspector::Summary s = w->summary();
  EXPECT_FALSE(s.showsProgress);
  EXPECT_FALSE(w->strip()->isBusy());
  // 280 bytes in `big` and 3 in `c.txt`; the seven files and `c.txt` make the 8 below.
  EXPECT_EQ(s.size.value, Formatters::bytes(qint64(280 + 3)));
  EXPECT_EQ(s.size.prefix, QString());
  EXPECT_EQ(s.files.value, "8");
  EXPECT_EQ(s.files.prefix, QString());
  ASSERT_EQ(s.largest.size(), 2);  // one entry per chosen item
  // The folder ranks by what it holds, 280 bytes against 3, and its seven files get no entries of
  // their own.
  EXPECT_EQ(s.largest[0].name, "big");
  EXPECT_TRUE(w->largestSection()->isVisibleTo(w.get()));

  // Other items for the same panel: back to the top-level figures.
  w->setItems(items({"c.txt"}));
  EXPECT_FALSE(w->measured());
  EXPECT_EQ(w->summary().size.value, "3 bytes");
  EXPECT_EQ(w->summary().files.value, "1");

  // A walk stopped by its time budget keeps the sign once it is over.
  w->setItems(items({"big"}));
  // The clock is replaced by one that always says 7000 ms, so the walk finds its time budget spent
  // at once and the test need not wait for it.
  w->stats().setElapsed([] { return std::chrono::milliseconds(7000); });
  w->pressMeasure();
  ASSERT_TRUE(waitUntil([&] { return !w->stats().summary().isComputing; }));
  EXPECT_TRUE(w->stats().summary().truncated);
  EXPECT_FALSE(w->summary().showsProgress);
  // The walk is over, yet the sign stays because the figures are only a lower bound. The sign
  // therefore depends on `truncated` as well as on a running walk.
  EXPECT_EQ(w->summary().size.prefix, QStringLiteral("≥ "));
  EXPECT_EQ(w->summary().folders.prefix, QStringLiteral("≥ "));
}

// A folder's counts are what it holds, known once it is measured; before that they read as unknown.
TEST_F(FileInspectorTest, AFolderOfThreeFilesShowsNoCountsUntilMeasuredThenItsOwn) {
  make({"trio/", "trio/a=1", "trio/b=22", "trio/c=333"});
  auto w = inspect({"trio"});
  EXPECT_EQ(w->summary().files.value, "—");
  EXPECT_EQ(w->summary().folders.value, "—");
  w->pressMeasure();
  ASSERT_TRUE(waitUntil([&] { return !w->stats().summary().isComputing; }));
  EXPECT_EQ(w->summary().files.value, "3");
  // 1 + 2 + 3 bytes, from the contents "1", "22" and "333".
  EXPECT_EQ(w->summary().size.value, Formatters::bytes(qint64(6)));
}

// The strip's last cell, the date, is drawn whole and keeps clear of the panel's right edge.
TEST_F(FileInspectorTest, TheDateStaysWholeAndClearOfTheRightEdge) {
  make({"report.txt=x"});
  auto w = inspect({"report.txt"});
  w->show();
  // Lets the show and layout events arrive; before that the cell may not have its final place or
  // size.
  QCoreApplication::processEvents();
  MetricCell* date = w->strip()->cell(3);
  ASSERT_NE(date, nullptr);
  // The cell's own position is relative to its parent widget, so its corner is mapped into the
  // panel before it is compared with the panel's width.
  const QRect cell(date->mapTo(w.get(), QPoint(0, 0)), date->size());
  // `QRect::right()` is the last column inside the rectangle, not the one after it. The panel's
  // last column is therefore `width() - 1`, and the inset is counted back from there.
  EXPECT_LE(cell.right(), w->width() - 1 - SummaryStrip::kInset);
  // `shownValue` is what the cell draws; a shortened date would differ from the summary's full
  // text.
  EXPECT_EQ(date->shownValue(), w->summary().modified.value);
}

TEST_F(FileInspectorTest, TheLargestListHoldsAtMostFiveOfTheChosenItems) {
  QStringList rels;
  // File fi holds i bytes, so the five largest run from f7 with 7 bytes down to f3 with 3, and f2
  // and f1 drop out.
  for (int i = 1; i <= 7; ++i) {
    make({QStringLiteral("f%1=%2").arg(i).arg(QString(i, 'x'))});
    rels.append(QStringLiteral("f%1").arg(i));
  }
  auto w = inspect(rels);
  w->pressMeasure();
  ASSERT_TRUE(waitUntil([&] { return !w->stats().summary().isComputing; }));
  const auto largest = w->summary().largest;
  ASSERT_EQ(largest.size(), 5);
  EXPECT_EQ(largest.first().name, "f7");
  EXPECT_EQ(largest.last().name, "f3");
  screenshots(*w, "file-inspector-measured");
}

TEST_F(FileInspectorTest, TheOpenButtonPeeksSelectsOrPreviews) {
  make({"docs/", "a.txt", "b.txt", "elsewhere/x.txt"});
  // The pane must list the files first: whether a file is selected there or sent to the preview
  // panel depends on that listing. `elsewhere/x.txt` lies one folder deeper, so the pane does not
  // list it.
  reload(pane());
  {  // One folder: a peek panel at (40, 40) within 900 by 600.
    auto w = inspect({"docs"});
    w->openButton()->click();
    ASSERT_EQ(peek.panels().size(), 1);
    EXPECT_EQ(peek.panels().first().url, h("docs"));
    EXPECT_EQ(peek.panels().first().origin, QPointF(40, 40));
    // The count is not reset between the blocks, so 1, 2 and 3 mean that each way of opening
    // closes its panel exactly once.
    EXPECT_EQ(closes, 1);
  }
  {  // Files the pane lists: selected there with the preview shown.
    auto w = inspect({"a.txt", "b.txt"});
    w->pressOpen();
    EXPECT_EQ(pane().selection(), QSet<QString>({h("a.txt"), h("b.txt")}));
    EXPECT_TRUE(app->showPreview());
    EXPECT_EQ(closes, 2);
  }
  {  // A file the pane does not list: the preview panel gets it.
    auto w = inspect({"elsewhere/x.txt"});
    w->pressOpen();
    EXPECT_EQ(quickLook.urls(), QList<QString>{h("elsewhere/x.txt")});
    EXPECT_EQ(closes, 3);
  }
}

TEST_F(FileInspectorTest, TilesFollowTheSelection) {
  make({"docs/", "other/", "Tool.app/", "a.txt", "b.txt"});
  FileItem package = item("Tool.app");
  package.isPackage = true;
  struct Case {
    const char* name;
    QList<FileItem> items;
    QList<FileAction> disabled;
    QString openSymbol;
  };
  const Case cases[] = {
      {"one folder", {item("docs")}, {}, "arrow.forward.circle"},
      {"one package", {package}, {FileAction::pin, FileAction::folderNote}, "arrow.up.forward.app"},
      {"two files",
       {item("a.txt"), item("b.txt")},
       {FileAction::open, FileAction::rename, FileAction::pin, FileAction::folderNote, FileAction::getInfo, FileAction::compare},
       "arrow.up.forward.app"},
      {"two folders", {item("docs"), item("other")},
       {FileAction::open, FileAction::rename, FileAction::folderNote, FileAction::getInfo, FileAction::compare}, "arrow.forward.circle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInspector w(objects(), c.items, pane(), onClose());
    // Each tile is held against the case's list in both directions: one that is wrongly enabled
    // fails just like one that is wrongly disabled. The number in a failure message is the
    // action's value.
    for (const FileInspector::Tile& t : w.tiles()) {
      EXPECT_EQ(t.enabled, !c.disabled.contains(t.action)) << int(t.action);
      // The widget must agree with the model's tile, both in taking clicks and in looking faded at
      // half opacity.
      EXPECT_EQ(w.tile(t.action)->isEnabled(), t.enabled);
      EXPECT_EQ(w.tile(t.action)->opacity(), t.enabled ? 1.0 : 0.5);
      EXPECT_EQ(t.isMenu, t.action == FileAction::copyTo || t.action == FileAction::moveTo || t.action == FileAction::backUp);
    }
    EXPECT_EQ(tileOf(w, FileAction::open).symbol, c.openSymbol);
    EXPECT_EQ(w.summary().hint, texts.t("inspector.trashHint"));
    EXPECT_TRUE(w.trashButton()->isEnabled());
  }

  // The pin tile follows the first item; the compare tile the compare slots.
  app->pin({h("other")});
  // `docs` comes first and is not pinned, while `other` already is. The tile therefore offers to
  // pin, and performing it adds `docs` without listing `other` twice.
  FileInspector twoFolders(objects(), items({"docs", "other"}), pane(), onClose());
  EXPECT_EQ(tileOf(twoFolders, FileAction::pin).titleKey, "menu.pin");
  twoFolders.perform(FileAction::pin);
  EXPECT_EQ(app->pinnedFolders(), QList<QString>({h("other"), h("docs")}));
  FileInspector pinned(objects(), items({"docs"}), pane(), onClose());
  EXPECT_EQ(tileOf(pinned, FileAction::pin).titleKey, "menu.unpin");
  EXPECT_EQ(tileOf(pinned, FileAction::pin).symbol, "pin.slash");

  // With a folder in a compare slot, the file `a.txt` is still offered "compare.add" but disabled,
  // while `other` itself is offered removal. Performing that empties the slots.
  compare.add(item("other"));
  FileInspector file(objects(), items({"a.txt"}), pane(), onClose());
  EXPECT_EQ(tileOf(file, FileAction::compare).titleKey, "compare.add");
  EXPECT_FALSE(tileOf(file, FileAction::compare).enabled);
  FileInspector compared(objects(), items({"other"}), pane(), onClose());
  EXPECT_EQ(tileOf(compared, FileAction::compare).titleKey, "compare.remove");
  compared.perform(FileAction::compare);
  EXPECT_TRUE(compare.slotItems().isEmpty());
}

TEST_F(FileInspectorTest, AFolderThatCannotBeWrittenDisablesWhatChangesIt) {
  make({"locked/", "locked/a.txt", "open/", "open/b.txt"});
  openTreeTo(h("open"));
  ::chmod(NativePath::encode(h("locked")).constData(), 0555);
  // The same two files in opposite order. Only the order differs, so a difference in the tiles or
  // in the Trash button can come only from which item is first.
  FileInspector locked(objects(), {item("locked/a.txt"), item("open/b.txt")}, pane(), onClose());
  FileInspector open(objects(), {item("open/b.txt"), item("locked/a.txt")}, pane(), onClose());
  const QString protectedHint = texts.t("inspector.protected");
  // Root may write to a folder whatever its mode bits say, so these checks mean something only
  // without that privilege. They are folded into one boolean, so a failure does not tell which
  // condition broke.
  EXPECT_TRUE(unprivileged([&] {
    const QList<FileInspector::Tile> t = locked.tiles();
    // Looks a tile up by the action's numeric value, so it needs `tiles()` to keep the order of
    // the Action enum. A tile inserted out of order would make these checks read its neighbour.
    const auto enabled = [&](FileAction a) { return t[qsizetype(a)].enabled; };
    const auto summary = locked.summary();
    // Only the first item's folder counts.
    return !enabled(FileAction::cut) && !enabled(FileAction::duplicate) && !enabled(FileAction::rename) &&
           !enabled(FileAction::moveTo) && !t[qsizetype(FileAction::moveTo)].isMenu && enabled(FileAction::copy) &&
           enabled(FileAction::copyTo) && enabled(FileAction::share) && summary.hint == protectedHint &&
           !summary.trashEnabled && open.tiles()[qsizetype(FileAction::cut)].enabled && open.summary().trashEnabled;
  }));
  ::chmod(NativePath::encode(h("locked")).constData(), 0755);
}

TEST_F(FileInspectorTest, PlainActionsActOnTheRealFiles) {
  make({"docs/", "a.txt=aaa", "b.txt"});
  reload(pane());
  struct Case {
    const char* name;
    QStringList items;
    FileAction action;
    std::function<bool()> done;
  };
  // The cases share one home and run in this order, and some depend on it. "open a file" expects
  // its call to be the only one recorded, "duplicate" counts three names plus the new one, and
  // "open a folder" comes last because it moves the pane into `docs`.
  const Case cases[] = {
      {"open a file", {"a.txt"}, FileAction::open, [&] { return desktop.calls == QStringList{"open " + h("a.txt")}; }},
      {"copy", {"a.txt", "b.txt"}, FileAction::copy,
       [&] {
         return app->clipboard() && app->clipboard()->mode == AppState::ClipboardMode::copy &&
                app->clipboard()->urls == QList<QString>({h("a.txt"), h("b.txt")}) &&
                QGuiApplication::clipboard()->mimeData()->urls().size() == 2;
       }},
      {"cut", {"b.txt"}, FileAction::cut,
       [&] { return app->clipboard() && app->clipboard()->mode == AppState::ClipboardMode::cut; }},
      {"duplicate", {"a.txt"}, FileAction::duplicate, [&] { return names(home()).size() == 4; }},
      {"copy path", {"a.txt", "b.txt"}, FileAction::copyPath,
       [&] { return QGuiApplication::clipboard()->text() == h("a.txt") + "\n" + h("b.txt"); }},
      {"note", {"docs"}, FileAction::folderNote,
       [&] { return notes.bannerNotes(h("docs")).size() == 1 && notes.pendingEditNoteID(); }},
      {"get info", {"docs"}, FileAction::getInfo, [&] { return app->infoTarget() && app->infoTarget()->url == h("docs"); }},
      {"pin", {"docs"}, FileAction::pin, [&] { return app->pinnedFolders() == QList<QString>{h("docs")}; }},
      {"compare", {"a.txt"}, FileAction::compare, [&] { return compare.contains(item("a.txt")); }},
      {"open a folder", {"docs"}, FileAction::open, [&] { return pane().directory() == h("docs"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken afresh for each case, so the check below means one close per action, however many
    // cases ran before.
    const int before = closes;
    FileInspector w(objects(), items(c.items), pane(), onClose());
    w.tile(c.action)->click();
    // The action may finish at once or later: `waitUntil` tests the condition before it turns the
    // loop, so finished work costs no wait.
    EXPECT_TRUE(waitUntil(c.done, 5000));
    EXPECT_EQ(closes, before + 1);
  }
  // A disabled tile does nothing.
  FileInspector two(objects(), items({"a.txt", "b.txt"}), pane(), onClose());
  const int before = closes;
  // Get info is disabled for two items. Calling `perform` directly goes past the disabled widget,
  // so the inspector itself has to refuse the action.
  two.perform(FileAction::getInfo);
  EXPECT_EQ(closes, before);
}

TEST_F(FileInspectorTest, RenameAsksWithTheCurrentName) {
  make({"a.txt"});
  {
    FileInspector w(objects(), items({"a.txt"}), pane(), onClose());
    w.tile(FileAction::rename)->click();
    ASSERT_TRUE(w.prompt());
    EXPECT_EQ(w.prompt()->field()->text(), "a.txt");
    EXPECT_EQ(closes, 0);  // the panel waits for the answer
    w.prompt()->cancelButton()->click();
    // Lets anything the dialog put off until the event loop happen before the test looks, so a
    // late rename or close would be caught.
    QCoreApplication::processEvents();
    EXPECT_TRUE(NativePath::exists(h("a.txt")));
    EXPECT_EQ(closes, 0);
    // Asking again after a cancel must give a working prompt, so `prompt()` is read afresh here
    // and not kept from the first round.
    w.tile(FileAction::rename)->click();
    w.prompt()->field()->setText("b.txt");
    w.prompt()->acceptButton()->click();
    // No event loop turns between the click and this check, so the rename has to be done by the
    // time the click returns.
    EXPECT_TRUE(NativePath::exists(h("b.txt")));
    EXPECT_FALSE(NativePath::exists(h("a.txt")));
    EXPECT_EQ(closes, 1);
  }
}

TEST_F(FileInspectorTest, ANameThatIsNotTextShowsReplacedAndActsOnItsOwnFile) {
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the name is
  // not valid text. It has to travel as bytes through `NativePath`, since an ordinary conversion
  // would lose it.
  const QByteArray bytes = QFile::encodeName(home()) + "/caf\xe9.txt";
  {
    // The block closes the file at its end, which writes the buffered bytes out before the share
    // reads them.
    QFile f;
    ASSERT_TRUE(NativePath::open(f, NativePath::decode(bytes), QIODevice::WriteOnly));
    f.write("latin");
  }
  // A neighbour with a similar name: an action that strayed from the odd file's exact bytes could
  // hit this one, and the last check would show it missing.
  make({"cafe.txt"});
  const QString path = NativePath::decode(bytes);
  const FileItem odd = FileSystemService::makeItem(path);
  FileInspector w(objects(), {odd}, pane(), onClose());
  EXPECT_EQ(w.summary().title, QString::fromUtf8("caf\uFFFD.txt"));
  // Rename with the field as shown: the file keeps its bytes, nothing else is touched.
  w.tile(FileAction::rename)->click();
  // The field holds the replacement character, not the file's own byte. Accepting it unchanged
  // must count as no rename; taken literally, it would give the file a different name on disk.
  w.prompt()->acceptButton()->click();
  EXPECT_TRUE(NativePath::exists(path));
  EXPECT_FALSE(app->alert().has_value());
  // Its path as text: as shown, with the replacement character.
  FileInspector copying(objects(), {odd}, pane(), onClose());
  copying.perform(FileAction::copyPath);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), home() + QString::fromUtf8("/caf\uFFFD.txt"));
  // Share it: the browser gets this file's bytes.
  FileInspector sharing(objects(), {odd}, pane(), onClose());
  sharing.perform(FileAction::share);
  ASSERT_TRUE(waitUntil([&] { return share.isRunning() && share.items().size() == 1; }));
  // The contents "latin" tell this file from its neighbour, so the link has to lead to the right
  // bytes and not merely to some file.
  EXPECT_EQ(fetch(*share.link(share.items().first())), QByteArray("latin"));
  // Trash it: the other file stays.
  FileInspector trashing(objects(), {odd}, pane(), onClose());
  trashing.requestTrash();
  trashing.prompt()->acceptButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !NativePath::exists(path); }));
  EXPECT_TRUE(NativePath::exists(h("cafe.txt")));
}

TEST_F(FileInspectorTest, ShareClosesFirstThenServesTheItemsOnLoopback) {
  make({"report.txt=the report", "site/", "site/index.txt=page"});
  FileInspector w(objects(), items({"report.txt", "site"}), pane(), onClose());
  EXPECT_FALSE(share.isRunning());  // nothing starts before the user asks
  w.tile(FileAction::share)->click();
  EXPECT_EQ(closes, 1);
  // Looked at before the event loop turns: the click has closed the panel, but the items reach the
  // share only in a later turn.
  EXPECT_TRUE(share.items().isEmpty());  // the share follows the panel's dismissal
  ASSERT_TRUE(waitUntil([&] { return share.isRunning() && share.items().size() == 2; }));
  EXPECT_TRUE(share.isOpen());
  EXPECT_EQ(fetch(*share.link(share.items()[0])), QByteArray("the report"));
  // A folder is served as a page that lists its contents, so the name `index.txt` is looked for,
  // and not that file's text "page".
  const std::optional<QByteArray> page = fetch(*share.link(share.items()[1]));
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->contains("index.txt"));
}

TEST_F(FileInspectorTest, CopyAndMoveMenusListTheTargetsAndTransfer) {
  make({"a.txt=moved", "b.txt", "Documents/", "fav/", "chosen1/", "chosen2/", "chosen3/"});
  QDir().mkpath(p("cloud/Drive"));
  mounts = {CloudMount{p("cloud/Drive"), CloudProvider::googleDrive, std::nullopt, p("cloud/Drive")}};
  // The mounts are read again only when asked; without this the menus below would not list the new
  // one.
  cloud.refreshMounts();
  {  // Single pane, nothing pinned: the mounts, a divider and the chooser.
    FileInspector w(objects(), items({"a.txt"}), pane(), onClose());
    auto menu = w.targetMenu(FileAction::copyTo);
    EXPECT_EQ(actionTexts(*menu), QStringList({mounts[0].title(), "—", texts.t("inspector.chooseTarget")}));
  }
  app->pin({h("fav")});
  app->setDualPane(true);
  app->right()->navigate(h("Documents"));
  // Built after the pin and the second pane are in place. The menu then runs: the other pane with
  // its folder's name, a divider, the pinned folder, the mount, a divider and the chooser.
  FileInspector w(objects(), items({"a.txt"}), pane(), onClose());
  auto moveMenu = w.targetMenu(FileAction::moveTo);
  const QString other = texts.t("target.otherPane") + QStringLiteral(" — Documents");
  EXPECT_EQ(actionTexts(*moveMenu),
            QStringList({other, "—", "fav", mounts[0].title(), "—", texts.t("inspector.chooseTarget")}));
  actionNamed(*moveMenu, other)->trigger();
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(waitUntil([&] { return NativePath::exists(h("Documents/a.txt")); }));
  EXPECT_FALSE(NativePath::exists(h("a.txt")));
  EXPECT_EQ(readFile(h("Documents/a.txt")), "moved");

  // The chooser: cancelled leaves the panel open; of three folders only the first receives.
  FileInspector copying(objects(), items({"b.txt"}), pane(), onClose());
  auto copyMenu = copying.targetMenu(FileAction::copyTo);
  // `chosen` is still empty here, which is how the chooser reports a cancel. It was asked once,
  // and `closes` stays at 1 from the move above.
  actionNamed(*copyMenu, texts.t("inspector.chooseTarget"))->trigger();
  EXPECT_EQ(chooserCalls, 1);
  EXPECT_EQ(closes, 1);
  chosen = {h("chosen1"), h("chosen2"), h("chosen3")};
  // The same menu is used a second time: after a cancel it must still work, and now the chooser
  // answers with three folders.
  actionNamed(*copyMenu, texts.t("inspector.chooseTarget"))->trigger();
  EXPECT_EQ(closes, 2);
  ASSERT_TRUE(waitUntil([&] { return NativePath::exists(h("chosen1/b.txt")); }));
  EXPECT_TRUE(NativePath::exists(h("b.txt")));
  EXPECT_TRUE(names(h("chosen2")).isEmpty());
  EXPECT_TRUE(names(h("chosen3")).isEmpty());
}

TEST_F(FileInspectorTest, BackUpQueuesTheItemsForTheChosenDestination) {
  make({"a.txt=keep me", "docs/", "docs/in.txt=inside"});
  {  // Nowhere to back up to yet: the menu says so.
    FileInspector w(objects(), items({"a.txt"}), pane(), onClose());
    auto menu = w.targetMenu(FileAction::backUp);
    // The menu is not left empty: its single entry gives the reason and cannot be picked.
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), texts.t("backup.noTargets"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
  }
  QDir().mkpath(p("usb"));
  mounts = {CloudMount{p("usb"), CloudProvider::dropbox, QStringLiteral("work"), p("usb")}};
  cloud.refreshMounts();
  FileInspector w(objects(), items({"a.txt", "docs"}), pane(), onClose());
  auto menu = w.targetMenu(FileAction::backUp);
  // The account name follows the mount's title after a dot, so two mounts of one provider can be
  // told apart. The transfers carry the same label.
  const QString label = mounts[0].title() + QStringLiteral(" · work");
  ASSERT_EQ(actionTexts(*menu), QStringList{label});
  menu->actions()[0]->trigger();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(app->showTransfers());
  // One transfer per chosen item; the folder counts as one, whatever it holds.
  ASSERT_EQ(transfers.transfers().size(), 2);
  EXPECT_EQ(transfers.transfers()[0].targetName, label);
  ASSERT_TRUE(waitUntil([&] {
    // Every transfer must reach `completed`. One that ends in another state keeps this false until
    // the 20 s bound passes, and the test then fails here.
    for (const Transfer& t : transfers.transfers())
      if (t.state.value != Transfer::StateCase::completed) return false;
    return true;
  }, 20000));
  const QString backups = p("usb") + "/" + TransferManager::kBackupFolder;
  const QStringList stamps = names(backups);
  // Both items were queued by one press and share one stamped folder; a second stamp would mean
  // that the backup was split.
  ASSERT_EQ(stamps.size(), 1);
  const QString landed = backups + "/" + stamps[0];
  EXPECT_EQ(readFile(landed + "/a.txt"), "keep me");
  EXPECT_EQ(readFile(landed + "/docs/in.txt"), "inside");
}

TEST_F(FileInspectorTest, TrashAsksFirstAndActsOnlyOnWhatTheUserSaw) {
  make({"a.txt", "b.txt", "c.txt"});
  reload(pane());
  // The inspector shows the pane's own selection, so a later change of that selection makes the
  // confirmation out of date.
  pane().setSelection({h("a.txt"), h("b.txt")});
  FileInspector w(objects(), pane().selectedItems(), pane(), onClose());
  w.trashButton()->click();
  ASSERT_TRUE(w.prompt());
  EXPECT_EQ(w.prompt()->content().title, "Move 2 items to the Trash?");
  EXPECT_TRUE(w.prompt()->isVisibleTo(&w));
  EXPECT_EQ(names(home()), QStringList({"a.txt", "b.txt", "c.txt"}));  // nothing trashed yet
  screenshots(w, "file-inspector-trash-confirmation");
  w.prompt()->cancelButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(names(home()), QStringList({"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(closes, 0);

  // The selection changes while the confirmation shows: it is withdrawn and nothing is trashed.
  w.requestTrash();
  // Withdrawing the dialog may delete it, and a QPointer then turns null where a plain pointer
  // would dangle. The check below accepts either outcome, gone or hidden.
  QPointer<PaneDialog> asked = w.prompt();
  pane().setSelection({h("c.txt")});
  QCoreApplication::processEvents();
  EXPECT_FALSE(asked && asked->isVisible());
  // If the dialog is only hidden, accepting it now must still trash nothing: hiding it is not
  // enough, the request behind it has to be dropped.
  if (asked) asked->accept();
  QCoreApplication::processEvents();
  EXPECT_EQ(names(home()), QStringList({"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(closes, 0);

  // Other items given to the panel withdraw it too.
  pane().setSelection({h("a.txt"), h("b.txt")});
  w.requestTrash();
  asked = w.prompt();
  // No event loop turns before the next check, so `setItems` has to withdraw the question itself,
  // before it returns.
  w.setItems(items({"c.txt"}));
  EXPECT_FALSE(asked && asked->isVisible());
  EXPECT_EQ(names(home()), QStringList({"a.txt", "b.txt", "c.txt"}));

  // Confirmed as shown: exactly those go, and the panel closes.
  w.setItems(items({"a.txt", "b.txt"}));
  w.requestTrash();
  w.prompt()->acceptButton()->click();
  // The panel closes on the answer, while the files may still be on their way to the Trash; hence
  // the wait below and none here.
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(waitUntil([&] { return names(home()) == QStringList{"c.txt"}; }));
}

TEST_F(FileInspectorTest, LooksRightInEveryTheme) {
  make({"report.txt=some text", "docs/"});
  app->pin({h("docs")});
  FileInspector one(objects(), items({"report.txt"}), pane(), onClose());
  one.adjustSize();
  screenshots(one, "file-inspector-file");
  FileInspector many(objects(), items({"report.txt", "docs"}), pane(), onClose());
  many.adjustSize();
  screenshots(many, "file-inspector-selection");
  EXPECT_EQ(many.width(), FileInspector::kWidth);
  // Four tiles a row, of one width.
  EXPECT_NEAR(many.tile(FileAction::open)->width(), many.tile(FileAction::duplicate)->width(), 1);
  EXPECT_EQ(many.tile(FileAction::open)->y(), many.tile(FileAction::duplicate)->y());
  EXPECT_LT(many.tile(FileAction::duplicate)->y(), many.tile(FileAction::rename)->y());
  // The expected opacity is picked from the light palette's glass setting, so the check holds
  // whichever way that palette is set.
  EXPECT_EQ(many.header()->iconTileOpacity(), Palette::light().usesGlassEffect ? 0.14 : 0.24);
}

}  // namespace
}  // namespace navrillo::test
