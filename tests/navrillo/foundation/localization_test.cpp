// The text table and its lookup: every key in four languages with matching placeholders, the merge
// of the source tables, the fallbacks, formatting, the system default and the stored choice.
#include "foundation/localization.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "support.hpp"

namespace navrillo {
namespace {

// English is the reference. The loop walks its keys and holds each language's text against the
// English one, so a failure names the language and the key at fault.
TEST(TextTable, EveryKeyHasFourTextsWithTheSamePlaceholders) {
  const auto& table = Strings::table();
  ASSERT_EQ(table.size(), 4u);
  const Strings::Map& en = table.at(AppLanguage::en);
  // The exact number makes adding or removing a key a deliberate act: this count has to change
  // along with the tables.
  EXPECT_EQ(en.size(), 704);
  // A key starts with a small letter and has at least one dot: "pane.itemCount" passes, while
  // "pane" and "Pane.count" fail.
  const QRegularExpression keyForm(QStringLiteral("^[a-z][a-zA-Z0-9]*(\\.[a-zA-Z0-9]+)+$"));
  for (auto it = en.begin(); it != en.end(); ++it) {
    EXPECT_TRUE(keyForm.match(it.key()).hasMatch()) << it.key().toStdString();
    for (AppLanguage lang : kAppLanguages) {
      const Strings::Map& map = table.at(lang);
      // An assertion rather than an expectation, because value() on a missing key gives an empty
      // string and the checks below would then report the wrong problem. It also ends the whole
      // test at the first gap.
      ASSERT_TRUE(map.contains(it.key()))
          << rawValue(lang).toStdString() << " lacks " << it.key().toStdString();
      const QString text = map.value(it.key());
      EXPECT_FALSE(text.isEmpty()) << it.key().toStdString();
      EXPECT_FALSE(text.contains(QLatin1Char('\n'))) << it.key().toStdString();
      EXPECT_EQ(placeholders(text), placeholders(it.value()))
          << rawValue(lang).toStdString() << " " << it.key().toStdString();
      EXPECT_FALSE(placeholders(text).contains(QStringLiteral("%%"))) << it.key().toStdString();
    }
    // With the loop above having found the English keys in Turkish, equal sizes also rule out a
    // Turkish key that English lacks.
    EXPECT_EQ(table.at(AppLanguage::tr).size(), en.size());
  }
  // Every source table carries each of its keys in all four languages.
  for (const Strings::Source& source : Strings::sources()) {
    // Each source is checked by itself because a gap in one could be hidden in the merged table
    // when another source defines the same key.
    const auto keys = source.texts.at(AppLanguage::en).keys();
    for (AppLanguage lang : kAppLanguages)
      EXPECT_EQ(source.texts.at(lang).size(), keys.size()) << source.name.toStdString();
  }
  EXPECT_EQ(Strings::sources().size(), 5u);
}

// Navrillo runs on Linux: no text, in any language, sends the user to another system's settings,
// tools or store, or explains a sandbox the program does not run in.
TEST(TextTable, NoTextSpeaksOfAnotherSystem) {
  // Apart from the few words held by \b, a term also matches inside a longer word and in either
  // case, so "pathfinder" would fail because of "Finder". Keep that in mind when a harmless new
  // text trips this test.
  const QRegularExpression foreign(
      QStringLiteral("macOS|Finder|Launchpad|Sandbox|bac à sable|korumalı uygulama|System Settings|"
                     "Systemeinstellungen|Réglages Système|Sistem Ayarları|Full Disk|Festplattenvollzugriff|"
                     "Accès complet au disque|Tam Disk|App Store|App-Store|Library/|LaunchAgents|Quick Look|"
                     "Hızlı Bakış|Coup d’œil|Takma Ad|\\bAlias\\b|system settings|réglages du système|"
                     "\\bdmg\\b|\\bdll\\b"),
      QRegularExpression::CaseInsensitiveOption);
  for (AppLanguage lang : kAppLanguages) {
    const Strings::Map& map = Strings::table().at(lang);
    for (auto it = map.begin(); it != map.end(); ++it)
      EXPECT_FALSE(foreign.match(it.value()).hasMatch())
          << rawValue(lang).toStdString() << " " << it.key().toStdString() << ": "
          << it.value().toStdString();
  }
}

TEST(TextTable, LaterSourceTablesWinAndQuotedTextsAreExact) {
  struct Case {
    const char* key;
    const char* en;
  };
  const Case cases[] = {
      {"transfers.empty", "The queue is empty"},
      {"about.version", "Version %@"},
      {"cloud.addRemote", "Add storage"},
      {"pane.itemCount", "%d items"},
      {"notes.count", "%d notes"},
      {"notes.untitled", "Untitled note"},
      {"notes.tab.folders", "Folder notes"},
      {"note.stick", "Stick to panel"},
      {"note.color", "Change colour"},
      {"compare.truncated", "The scan hit its time limit, so the result is partial."},
      {"compare.waiting", "Waiting for the second item"},
      {"search.date.week", "Last 7 days"},
      {"metric.network.detail", "↓ %@/s   ↑ %@/s"},
      {"brevane.collapse", "Hide Brevane"},
      // The mount browser only gives: its items are dragged into a pane, nothing is dropped on it.
      {"cloud.dragHint", "Drag into a pane to copy"},
      {"access.write.needed",
       "Navrillo cannot write to “%@”: you have no permission to change this folder. Its owner or an "
       "administrator can change its permissions."},
  };
  int definedTwice = 0;
  for (const Case& c : cases)
    EXPECT_EQ(Strings::lookup(AppLanguage::en, c.key), QString::fromUtf8(c.en)) << c.key;
  // Keys are visited source by source. The first sighting only fills the set and each later one is
  // counted, so a key found in three sources adds 2.
  QSet<QString> seen;
  for (const Strings::Source& s : Strings::sources())
    for (const QString& k : s.texts.at(AppLanguage::en).keys()) {
      if (seen.contains(k)) ++definedTwice;
      seen.insert(k);
    }
  // Pins the number of overrides, so a new source that redefines an existing key by accident shows
  // up here, even if its text looks right.
  EXPECT_EQ(definedTwice, 13);
}

TEST(TextTable, LookupFallsBackToEnglishThenTheKeyAndFormats) {
  // The order of these three matters: locals are destroyed in reverse, so the manager goes before
  // the store it was given, and the folder holding the file goes last.
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  LocalizationManager texts(Defaults(store), AppLanguage::en);
  for (AppLanguage lang : kAppLanguages) EXPECT_EQ(Strings::lookup(lang, "no.such.key"), "no.such.key");
  // Shows that Turkish has a text of its own here, since a silent fallback to English would make
  // both sides equal.
  EXPECT_NE(Strings::lookup(AppLanguage::tr, "compare.truncated"),
            Strings::lookup(AppLanguage::en, "compare.truncated"));
  EXPECT_EQ(texts.t("pane.itemCount", {3}), "3 items");
  // The number goes in without a thousands separator: 2000, not 2,000.
  EXPECT_EQ(texts.t("search.truncated", {2000}), "Showing the first 2000 results.");
  EXPECT_EQ(texts.t("transfer.failedCount", {2, 5}), "2 of 5 files could not be transferred");
  // Only one argument is passed, so the 2 belongs to the text itself.
  EXPECT_EQ(texts.t("compare.slots", {1}), "1 of 2 selected");
  EXPECT_EQ(texts.t("process.confirmQuit.title", {"Preview"}), QString::fromUtf8("Quit “Preview”?"));
  // Without an argument list the text comes back raw, placeholder included. With an empty list, as
  // on the next line, formatting runs and the placeholder without a value becomes nothing, which
  // leaves the leading space.
  EXPECT_EQ(texts.t("pane.itemCount"), "%d items");
  EXPECT_EQ(texts.t("pane.itemCount", {}), " items");
  LocalizedStrings shared(AppLanguage::de);
  EXPECT_EQ(shared.t("pane.itemCount"), "%d Objekte");
  EXPECT_EQ(shared.t("pane.itemCount", {4}), "4 Objekte");
  // 5 fills the first %d, %% becomes a single percent sign and x fills %@. The last %d has no
  // argument left and vanishes, so the result ends in a space.
  EXPECT_EQ(formatText("%d%% of %@ %d", {5, "x"}, QLocale("en")), "5% of x ");
}

// A count takes the form its language gives it: one item is no "1 items" in English or German, and
// French says "0 élément" too.
TEST(TextTable, ACountTakesItsLanguagesForm) {
  struct Case {
    AppLanguage lang;
    const char* key;
    qint64 count;
    const char* text;
  } cases[] = {
      {AppLanguage::en, "pane.itemCount", 0, "0 items"},
      {AppLanguage::en, "pane.itemCount", 1, "1 item"},
      {AppLanguage::en, "pane.itemCount", 2, "2 items"},
      {AppLanguage::en, "dialog.trash.title", 1, "Move 1 item to the Trash?"},
      {AppLanguage::en, "dialog.trash.title", 3, "Move 3 items to the Trash?"},
      {AppLanguage::en, "notes.count", 1, "1 note"},
      {AppLanguage::en, "search.results", 1, "1 result"},
      {AppLanguage::en, "serverFiles.collision.detail", 1,
       "1 matching file. Replace changes that file; Skip preserves it."},
      {AppLanguage::en, "serverFiles.collision.detail", 2,
       "2 matching files. Replace changes those files; Skip preserves them."},
      {AppLanguage::en, "serverFiles.remove.title", 1, "Delete 1 selected item?"},
      {AppLanguage::en, "serverFiles.remove.title", 4, "Delete 4 selected items?"},
      {AppLanguage::de, "pane.itemCount", 1, "1 Objekt"},
      {AppLanguage::de, "pane.itemCount", 0, "0 Objekte"},
      {AppLanguage::fr, "pane.itemCount", 0, "0 élément"},
      {AppLanguage::fr, "pane.itemCount", 1, "1 élément"},
      {AppLanguage::fr, "pane.itemCount", 2, "2 éléments"},
      {AppLanguage::tr, "pane.itemCount", 1, "1 öğe"},
      {AppLanguage::tr, "pane.itemCount", 7, "7 öğe"},
      // A text without a form of its own for one stays as it is.
      {AppLanguage::en, "search.truncated", 1, "Showing the first 1 results."},
  };
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  LocalizationManager texts(Defaults(store), AppLanguage::en);
  for (const Case& c : cases) {
    // One manager serves all the cases, so plural() has to follow the language set last and not
    // the one given at construction.
    texts.setLanguage(c.lang);
    EXPECT_EQ(texts.plural(QString::fromLatin1(c.key), c.count), QString::fromUtf8(c.text))
        << rawValue(c.lang).toStdString() << " " << c.key << " " << c.count;
  }
  // Every form for one belongs to a text with the same placeholders.
  const Strings::Map& en = Strings::table().at(AppLanguage::en);
  for (auto it = en.begin(); it != en.end(); ++it) {
    if (!it.key().endsWith(QStringLiteral(".one"))) continue;
    // Drops the four characters of ".one", so "notes.count.one" would lead back to "notes.count".
    const QString base = it.key().chopped(4);
    ASSERT_TRUE(en.contains(base)) << it.key().toStdString();
    // The form for one must keep its number placeholder instead of spelling out 1, because French
    // shows the singular for 0 as well.
    for (AppLanguage lang : kAppLanguages)
      EXPECT_EQ(placeholders(Strings::table().at(lang).value(it.key())),
                placeholders(Strings::table().at(lang).value(base)))
          << rawValue(lang).toStdString() << " " << it.key().toStdString();
  }
}

TEST(Languages, SystemDefaultAndDirection) {
  struct Case {
    QStringList preferred;
    AppLanguage expected;
  };
  // The first preferred entry with a supported language wins, and its region is ignored: de-CH
  // gives German, and pt-BR is passed over for fr-FR. With no match or an empty list the answer is
  // English. Matching is case-sensitive, so "TR" also ends in English.
  for (const Case& c : {Case{{"de-CH", "en-US"}, AppLanguage::de}, Case{{"pt-BR", "fr-FR"}, AppLanguage::fr},
                        Case{{"zh-Hans-CN"}, AppLanguage::en}, Case{{}, AppLanguage::en},
                        Case{{"TR"}, AppLanguage::en}, Case{{"tr"}, AppLanguage::tr}})
    EXPECT_EQ(systemDefaultLanguage(c.preferred), c.expected) << c.preferred.join(",").toStdString();
  // Automatic gives left to right for each of the four languages, so only the explicit preference
  // mirrors the layout here.
  for (AppLanguage lang : kAppLanguages) {
    EXPECT_EQ(resolve(LayoutDirectionPreference::automatic, lang), Qt::LeftToRight);
    EXPECT_EQ(resolve(LayoutDirectionPreference::rightToLeft, lang), Qt::RightToLeft);
  }
  // Raw values must match exactly: other case, a leading space or a full language name gives no
  // value instead of a guess.
  for (const char* bad : {"EN", " en", "english"}) EXPECT_FALSE(makeEnum<AppLanguage>(bad).has_value());
  EXPECT_EQ(makeEnum<SidebarEdge>("center"), SidebarEdge::center);
  EXPECT_FALSE(makeEnum<SidebarEdge>("Leading").has_value());
  EXPECT_EQ(rawValue(AccentTheme::graphite), "graphite");
  EXPECT_EQ(labelKey(SidebarEdge::trailing), "sidebar.edge.trailing");
}

TEST(Languages, ManagerStartsFromTheStoredChoiceAndStoresEachAssignment) {
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  // "es" is not one of the four languages, so it stands for a stored value the program cannot use.
  store.setValue(Defaults::key("language"), QStringLiteral("es"));
  {
    // The inner scope ends this manager before the next one is built, so what the second one knows
    // must have come through the store.
    LocalizationManager m(Defaults(store), AppLanguage::de);
    EXPECT_EQ(m.language(), AppLanguage::de);
    // Falling back to German does not overwrite the unusable stored value; only an assignment
    // writes.
    EXPECT_EQ(store.value(Defaults::key("language")).toString(), "es");
    int heard = 0;
    QObject::connect(&m, &LocalizationManager::languageChanged, [&] { ++heard; });
    m.setLanguage(AppLanguage::fr);
    // Setting the language already in use sends no second signal, which is why the count stays at
    // 1.
    m.setLanguage(AppLanguage::fr);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(store.value(Defaults::key("language")).toString(), "fr");
    m.setDirectionPreference(LayoutDirectionPreference::rightToLeft);
    EXPECT_EQ(m.layoutDirection(), Qt::RightToLeft);
  }
  // English is passed as the default, yet the stored French wins over it.
  LocalizationManager again(Defaults(store), AppLanguage::en);
  EXPECT_EQ(again.language(), AppLanguage::fr);
  EXPECT_EQ(again.directionPreference(), LayoutDirectionPreference::rightToLeft);
  EXPECT_EQ(again.t("kind.folder"), "Dossier");
}

}  // namespace
}  // namespace navrillo
