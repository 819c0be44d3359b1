// Names, paths and messages from outside shown in the views: each appears as exactly its characters,
// never read as markup, and no view opens a file such a text names.
#include "hostile_text.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>

#include "embedding/server_files_view.hpp"
#include "fake_core.hpp"
#include "foundation/defaults.hpp"
#include "foundation/kit/pane_dialog.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/localization.hpp"
#include "foundation/user_defaults.hpp"
#include "panes/info_sheet.hpp"
#include "shell/detail/folder_list_model.hpp"
#include "tools/job_queue.hpp"
#include "windows/detail/sheet_header.hpp"
#include "windows/search_results.hpp"

namespace navrillo {
namespace {

using test::Answer;
using test::FakeCore;
using test::Request;
using test::waitUntil;

// Drawing is forced by grab, so text that a view lays out only while painting has been through its
// real paint path before a check looks at it. The event turn afterwards runs what showing and
// painting queued.
void showAndDraw(QWidget& w) {
  w.resize(900, 600);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.grab();
  QCoreApplication::processEvents();
}

TEST(HostileText, EveryViewShowsOutsideTextAsItself) {
  // One watch serves all views and texts. The texts are built from its path, so a view that
  // follows a name it shows would open the watched file, and the check after each view reports
  // which view and text did it.
  test::OpenWatch watch;
  UserDefaults store(QDir::temp().filePath(QStringLiteral("hostile-defaults.json")));
  Defaults defaults(store);
  LocalizationManager texts(defaults, AppLanguage::en);
  NativeFileJobCenter center;
  struct View {
    const char* name;
    std::function<void(const QString& text)> check;
  } views[] = {
      // The server's name, its home folder and its error message, in the native server files view.
      {"server files",
       [&](const QString& text) {
         // A core of its own per text, declared before the view so that it outlives it. The
         // responder puts the text into the home folder and the listing error; the title gets it
         // through the view's constructor.
         FakeCore core;
         core.respond([&](const Request& r) {
           if (r.command == "permissions")
             return Answer::ok(QJsonObject{{"writable", true}, {"member", true}});
           if (r.command == "sftp_open") return Answer::ok("/srv/x" + text);
           if (r.command == "local_home") return Answer::ok("/home/ann");
           if (r.command == "sftp_list") return Answer::fail("permission " + text + " denied");
           return Answer::ok(QJsonArray{});
         });
         NativeServerFilesView view("srv-1", text, "tok-1", center);
         showAndDraw(view);
         // The failed listing arrives through the timer, several requests after the view is shown.
         // Until the banner is visible only two of the three expected texts can be on screen.
         ASSERT_TRUE(waitUntil([&] { return view.errorBanner()->isVisible(); }));
         view.grab();
         EXPECT_GE(test::expectShownAsItself(view, text), 3);
         // Hiding makes the view stop its model, which asks the core to close the connection while
         // that core still exists.
         view.hide();
       }},
      {"info sheet",
       [&](const QString& text) {
         FileItem item;
         item.name = text;
         item.url = "/tmp/" + text;
         InfoSheet sheet(item, texts);
         showAndDraw(sheet);
         // The name wraps over lines of the sheet's width.
         test::expectShownAsItself(sheet, text);
         // Wrapping puts line breaks into the label's own text, so they are taken out before the
         // first eight characters are compared.
         EXPECT_EQ(sheet.nameLabel()->text().remove(QLatin1Char('\n')).left(8), text.left(8));
       }},
      {"tone label",
       [&](const QString& text) {
         sheet::ToneLabel label(text, QFont(), &Palette::textPrimary);
         label.setElided(true);
         showAndDraw(label);
         EXPECT_GE(test::expectShownAsItself(label, text), 1);
       }},
      {"pane dialog",
       [&](const QString& text) {
         PaneDialog dialog({text, text, std::nullopt, {}, "OK", "Cancel"}, Palette::light(), Qt::LeftToRight,
                           nullptr);
         showAndDraw(dialog);
         // The text is handed over as two of the dialog's fields, hence at least two places that
         // must show it unchanged.
         EXPECT_GE(test::expectShownAsItself(dialog, text), 2);
       }},
      {"confirmation",
       [&](const QString& text) {
         QWidget host;
         QMessageBox* box =
             askToConfirm(&host, text, "Move " + text + " to the Trash?", "Move", "Cancel", [] {});
         QCoreApplication::processEvents();
         box->grab();
         // Once as the title and once inside the question "Move … to the Trash?", so the text must
         // also survive being part of a longer sentence.
         EXPECT_GE(test::expectShownAsItself(*box, text), 2);
         box->close();
       }},
      {"search results and folder lists",
       [&](const QString& text) {
         SearchHitModel hits;
         SearchHit hit;
         hit.url = "/tmp/" + text;
         hit.name = text;
         hits.setHits({hit});
         // The two lists differ in what their tips hold: a search hit shows its whole path, a
         // folder row only its name.
         test::expectTipShowsItself(hits, hits.index(0), "/tmp/" + text);
         FolderListModel folders;
         FileItem item;
         item.name = text;
         item.url = "/tmp/" + text;
         folders.setItems({item});
         test::expectTipShowsItself(folders, folders.index(0), text);
       }},
  };
  for (const QString& text : test::hostileTexts(watch.path())) {
    for (const View& v : views) {
      SCOPED_TRACE(std::string(v.name) + ": " + text.left(40).toStdString());
      v.check(text);
      EXPECT_FALSE(watch.opened()) << "a view opened the file the text names";
    }
  }
}

// A tooltip keeps a text Qt would show plainly as it is, and escapes one it would read as markup.
TEST(HostileText, PlainTipsShowTheirText) {
  for (const QString& text : {QString("plain"), QString("a < b & c"), QString("<b>x</b>"),
                              QString("<qt>&amp;"), QString("two\nlines  spaced")}) {
    EXPECT_EQ(test::shownText(plainTip(text)), text) << text.toStdString();
    // The two samples that begin with a tag count as rich text and may be escaped. "a < b & c" has
    // no closing bracket, so Qt takes it as plain and the tip must equal the input.
    if (!Qt::mightBeRichText(text)) {
      EXPECT_EQ(plainTip(text), text);
    }
  }
}

}  // namespace
}  // namespace navrillo
