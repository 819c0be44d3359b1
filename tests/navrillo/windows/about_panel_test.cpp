// The About panel over the real activity centre: the activity line follows the running
// activities, the percentage is their mean cut toward zero, and a missing build value reads "?".
#include "windows/about_panel.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "foundation/kit/sheet_controls.hpp"
#include "foundation/user_defaults.hpp"
#include "looks.hpp"

namespace navrillo {
namespace {

TEST(AboutPanel, TheActivityLineFollowsTheRunningActivities) {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  LocalizationManager texts{Defaults(store), AppLanguage::en};
  ActivityCenter activity;
  // With no delay a finished activity can leave the list as soon as events are processed, which
  // the count further down depends on.
  activity.setRemovalDelay(0);
  AboutPanel panel(texts, activity);
  panel.setBuildInfo([] {
    return AboutPanel::BuildInfo{QStringLiteral("1.1.34"), QStringLiteral("7c8ca08")};
  });
  panel.show();
  EXPECT_FALSE(panel.showsActivity());
  EXPECT_EQ(panel.versionLine(), "Version 1.1.34 (7c8ca08)");
  test::viewShots(panel, "about-panel");

  // An activity without a fraction counts as a running task but gives no percentage, so the text
  // stays empty instead of showing 0%.
  const QUuid unknown = activity.begin(Activity::Kind::scan, "Scan", {}, std::nullopt);
  EXPECT_TRUE(panel.showsActivity());
  EXPECT_EQ(panel.activityText(), "1 task(s) running — progress shows around the logo");
  EXPECT_EQ(panel.percentText(), QString());
  activity.finish(unknown);
  // Lets the finished scan leave the list, so that only the next two activities are counted.
  QCoreApplication::processEvents();

  const QUuid a = activity.begin(Activity::Kind::copy, "Copy", {}, 0.25);
  activity.begin(Activity::Kind::backup, "Backup", {}, 0.5);
  ASSERT_EQ(activity.count(), 2);
  EXPECT_EQ(panel.activityText(), "2 task(s) running — progress shows around the logo");
  // (0.25 + 0.5) / 2 is 0.375, which gives 37; rounding would give 38.
  EXPECT_EQ(panel.percentText(), "37%");
  test::viewShots(panel, "about-panel-busy");
  activity.update(a, 0.999);
  // (0.999 + 0.5) / 2 is 0.7495, so 74 and not 75.
  EXPECT_EQ(AboutPanel::percent(activity.overallFraction()), 74);

  EXPECT_EQ(AboutPanel::versionText(texts, {QStringLiteral("1.2"), std::nullopt}), "Version 1.2 (?)");
  EXPECT_EQ(AboutPanel::versionText(texts, {}), "Version ? (?)");
  QUrl opened;
  // The handler receives the address in place of a browser, so the click can be checked without
  // opening anything.
  panel.setOpenURL([&](const QUrl& url) { opened = url; });
  panel.link()->click();
  EXPECT_EQ(opened, AboutPanel::kProductPage);
  EXPECT_EQ(panel.link()->text(), "Product page");
}

}  // namespace
}  // namespace navrillo
