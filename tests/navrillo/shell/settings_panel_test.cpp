// The settings panel over the real objects and one settings file: every control reaches the
// settings and comes back in objects made anew over the same file, the interval slider's bounds
// and steps, columns keeping their places, the texts following the language, and screenshots.
#include "shell/settings_panel.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSlider>

#include "foundation/kit/glass.hpp"
#include "foundation/theme.hpp"
#include "monitor/metrics_engine.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;

// The objects the panel binds to, over one settings file.
struct Objects {
  UserDefaults store;
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  AppState app;
  MetricsEngine metrics{texts, defaults};
  ThemeManager theme{defaults};
  NVLSettingsPanel panel{texts, app, metrics, theme};
  Objects(const QString& file, const QString& home, DesktopServices& desktop)
      : store(file), app(defaults, home, desktop) {}
};

class SettingsPanelTest : public ShellFixture {
 protected:
  std::unique_ptr<Objects> objects() {
    return std::make_unique<Objects>(p("settings.json"), p("home"), desktop);
  }
  static void choose(NVLSettingsPanel& panel, const QString& key, const QString& raw) {
    QComboBox* box = panel.picker(key);
    ASSERT_TRUE(box) << key.toStdString();
    box->setCurrentIndex(box->findData(raw));
  }
};

TEST_F(SettingsPanelTest, EveryChangeIsStoredAndComesBackInNewObjects) {
  auto first = objects();
  NVLSettingsPanel& panel = first->panel;
  const bool peek = first->app.peekNavigation();
  const bool processNetwork = first->metrics.processNetworkSampling();
  const bool hasSize = first->app.visibleColumns().contains(FileColumn::size);
  for (const char* key :
       {"settings.peek", "settings.dualPane", "settings.showHidden", "settings.foldersFirst", "column.size",
        "settings.processNetwork", "settings.glass"}) {
    ASSERT_TRUE(panel.toggle(key)) << key;
    click(panel.toggle(key), QPointF(5, 5));
  }
  panel.intervalSlider()->setValue(7);
  choose(panel, "settings.direction", "rightToLeft");
  choose(panel, "settings.theme", "contrast");
  choose(panel, "settings.accent", "orange");
  choose(panel, "sidebar.move", "trailing");
  choose(panel, "settings.language", "de");
  const bool glass = first->theme.glassEnabled();
  first.reset();

  auto again = objects();
  EXPECT_EQ(again->app.peekNavigation(), !peek);
  EXPECT_TRUE(again->app.isDualPane());
  EXPECT_TRUE(again->app.showHidden());
  EXPECT_FALSE(again->app.foldersFirst());
  EXPECT_EQ(again->app.visibleColumns().contains(FileColumn::size), !hasSize);
  EXPECT_EQ(again->metrics.processNetworkSampling(), !processNetwork);
  EXPECT_DOUBLE_EQ(again->metrics.refreshInterval(), 3.5);
  EXPECT_EQ(again->texts.language(), AppLanguage::de);
  EXPECT_EQ(again->texts.directionPreference(), LayoutDirectionPreference::rightToLeft);
  EXPECT_EQ(again->theme.mode(), ThemeMode::contrast);
  EXPECT_EQ(again->theme.accent(), AccentTheme::orange);
  EXPECT_EQ(again->theme.glassEnabled(), glass);
  EXPECT_EQ(again->app.sidebarEdge(), SidebarEdge::trailing);
  // The new panel shows what was stored.
  EXPECT_TRUE(again->panel.toggle("settings.dualPane")->isOn());
  EXPECT_EQ(again->panel.picker("settings.accent")->currentData().toString(), "orange");
  EXPECT_EQ(again->panel.intervalSlider()->value(), 7);
  EXPECT_EQ(again->panel.sectionTitles().first(), again->texts.t("settings.general").toUpper());
}

TEST_F(SettingsPanelTest, TheIntervalMovesInHalfSecondsBetweenItsBounds) {
  auto o = objects();
  QSlider* slider = o->panel.intervalSlider();
  struct Case {
    int position;
    double seconds;
    const char* shown;
  };
  for (const Case& c : {Case{0, 0.5, "0.5 s"}, Case{1, 0.5, "0.5 s"}, Case{4, 2, "2.0 s"},
                        Case{10, 5, "5.0 s"}, Case{40, 5, "5.0 s"}}) {
    slider->setValue(c.position);
    EXPECT_DOUBLE_EQ(o->metrics.refreshInterval(), c.seconds) << c.position;
    EXPECT_EQ(o->panel.intervalText(), c.shown);
  }
}

TEST_F(SettingsPanelTest, ColumnsKeepTheirPlaceAndOutsideChangesShow) {
  auto o = objects();
  const QStringList before = o->defaults.visibleColumns();
  click(o->panel.toggle("column.modified"), QPointF(5, 5));
  click(o->panel.toggle("column.modified"), QPointF(5, 5));
  const QStringList after = o->defaults.visibleColumns();
  EXPECT_EQ(QSet<QString>(after.begin(), after.end()), QSet<QString>(before.begin(), before.end()));
  o->app.setDualPane(!o->app.isDualPane());
  EXPECT_EQ(o->panel.toggle("settings.dualPane")->isOn(), o->app.isDualPane());
  o->theme.setAccent(AccentTheme::green);
  EXPECT_EQ(o->panel.picker("settings.accent")->currentData().toString(), "green");
  o->texts.setLanguage(AppLanguage::fr);
  QCoreApplication::processEvents();  // the panel is rebuilt in the new language
  EXPECT_EQ(o->panel.sectionTitles().first(), Strings::lookup(AppLanguage::fr, "settings.general").toUpper());
  EXPECT_EQ(o->panel.toggle("settings.showHidden")->label(),
            Strings::lookup(AppLanguage::fr, "settings.showHidden"));
}

TEST_F(SettingsPanelTest, Screenshots) {
  auto o = objects();
  for (const Look& look : looks()) screenshot(o->panel, "settings-panel", look);
}

}  // namespace
}  // namespace navrillo
