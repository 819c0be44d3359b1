// The settings panel over the real objects and one settings file: every control reaches the
// settings and comes back in objects made anew over the same file, the interval slider's bounds
// and steps, columns keeping their places, the texts following the language, and screenshots.
#include "shell/settings_panel.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "foundation/kit/glass.hpp"
#include "monitor/metrics_engine.hpp"
#include "shell/detail/sidebar_controls.hpp"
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
  NVLSettingsPanel panel{texts, app, metrics};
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
  for (const char* key : {"settings.peek", "settings.dualPane", "settings.showHidden",
                          "settings.foldersFirst", "column.size", "settings.processNetwork"}) {
    ASSERT_TRUE(panel.toggle(key)) << key;
    click(panel.toggle(key), QPointF(5, 5));
  }
  panel.intervalSlider()->setValue(7);
  choose(panel, "settings.direction", "rightToLeft");
  choose(panel, "sidebar.move", "trailing");
  first.reset();

  auto again = objects();
  EXPECT_EQ(again->app.peekNavigation(), !peek);
  EXPECT_TRUE(again->app.isDualPane());
  EXPECT_TRUE(again->app.showHidden());
  EXPECT_FALSE(again->app.foldersFirst());
  EXPECT_EQ(again->app.visibleColumns().contains(FileColumn::size), !hasSize);
  EXPECT_EQ(again->metrics.processNetworkSampling(), !processNetwork);
  EXPECT_DOUBLE_EQ(again->metrics.refreshInterval(), 3.5);
  EXPECT_EQ(again->texts.directionPreference(), LayoutDirectionPreference::rightToLeft);
  EXPECT_EQ(again->app.sidebarEdge(), SidebarEdge::trailing);
  // The new panel shows what was stored.
  EXPECT_TRUE(again->panel.toggle("settings.dualPane")->isOn());
  EXPECT_EQ(again->panel.picker("sidebar.move")->currentData().toString(), "trailing");
  EXPECT_EQ(again->panel.picker("settings.direction")->currentData().toString(), "rightToLeft");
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
  o->app.setSidebarEdge(SidebarEdge::center);
  EXPECT_EQ(o->panel.picker("sidebar.move")->currentData().toString(), "center");
  o->texts.setDirectionPreference(LayoutDirectionPreference::rightToLeft);
  EXPECT_EQ(o->panel.picker("settings.direction")->currentText(), "Right to Left");
  o->texts.setLanguage(AppLanguage::fr);
  QCoreApplication::processEvents();  // the panel is rebuilt in the new language
  EXPECT_EQ(o->panel.sectionTitles().first(), Strings::lookup(AppLanguage::fr, "settings.general").toUpper());
  EXPECT_EQ(o->panel.toggle("settings.showHidden")->label(),
            Strings::lookup(AppLanguage::fr, "settings.showHidden"));
}

// Embedded, the page decides the language, the theme, the accent and the surfaces and sends its
// colours: the panel offers none of them. The peek switch is named for what it does.
TEST_F(SettingsPanelTest, WhatThePageDecidesIsNotOffered) {
  auto o = objects();
  for (const char* key : {"settings.language", "settings.theme", "settings.accent"})
    EXPECT_FALSE(o->panel.picker(key)) << key;
  EXPECT_FALSE(o->panel.toggle("settings.glass"));
  ASSERT_TRUE(o->panel.picker("settings.direction"));
  ASSERT_TRUE(o->panel.picker("sidebar.move"));
  EXPECT_EQ(o->panel.toggle("settings.peek")->label(), "Open folders in a panel");
  QStringList help;
  for (auto* text : o->panel.findChildren<detail::WrappedText*>()) help.append(text->text());
  EXPECT_TRUE(
      help.contains("Double-clicking a folder opens its contents in a panel where it sits, instead of "
                    "navigating into it. Panels can be pinned and dragged aside. When off, the classic "
                    "behaviour applies."));
}

// The direction picker shows the direction the views are laid out in, whatever was stored.
TEST_F(SettingsPanelTest, TheDirectionShownIsTheOneInEffect) {
  struct Case {
    std::optional<LayoutDirectionPreference> stored;
    const char* shown;
  };
  for (const Case& c :
       {Case{std::nullopt, "Left to Right"}, Case{LayoutDirectionPreference::automatic, "Left to Right"},
        Case{LayoutDirectionPreference::leftToRight, "Left to Right"},
        Case{LayoutDirectionPreference::rightToLeft, "Right to Left"}}) {
    QFile::remove(p("settings.json"));
    {
      UserDefaults store(p("settings.json"));
      Defaults(store).setLayoutDirection(c.stored);
    }
    auto o = objects();
    EXPECT_EQ(o->panel.picker("settings.direction")->currentText(), c.shown);
    EXPECT_EQ(o->texts.layoutDirection() == Qt::RightToLeft, QString(c.shown) == "Right to Left");
  }
}

// Every label shows its whole text, in each language; the picker boxes give way instead.
TEST_F(SettingsPanelTest, NoLabelIsCut) {
  auto o = objects();
  o->panel.show();
  for (AppLanguage language : kAppLanguages) {
    o->texts.setLanguage(language);
    QCoreApplication::processEvents();  // the panel is rebuilt in the new language
    QCoreApplication::processEvents();  // and laid out
    for (auto* row : o->panel.findChildren<detail::TextRow*>())
      EXPECT_GE(row->width(), row->sizeHint().width())
          << rawValue(language).toStdString() << " " << row->text().toStdString();
    for (auto* toggle : o->panel.findChildren<GlassToggle*>())
      EXPECT_GE(toggle->width(), toggle->sizeHint().width())
          << rawValue(language).toStdString() << " " << toggle->label().toStdString();
  }
}

TEST_F(SettingsPanelTest, Screenshots) {
  auto o = objects();
  for (const Look& look : looks()) screenshot(o->panel, "settings-panel", look);
  // The end of the panel, scrolled to.
  QScrollBar* bar = o->panel.findChild<QScrollArea*>()->verticalScrollBar();
  bar->setValue(bar->maximum());
  for (const Look& look : looks()) screenshot(o->panel, "settings-panel-end", look);
}

}  // namespace
}  // namespace navrillo
