// A narrow panel about the module: the running activities' count and overall progress while any
// runs, the logo with the name, version and build, a summary, the feature list, a link to the
// product page and the owner notice. No screen of the module presents it; a host may show it where
// it likes.
#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/activity.hpp"
#include "foundation/localization.hpp"

namespace navrillo {

class FeatureList;
class PanelDivider;
class PanelLabel;
class SheetButton;

class AboutPanel : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 300;
  // What the build says of itself: the release and the build it came from (absent when unknown).
  struct BuildInfo {
    std::optional<QString> shortVersion, version;
    static BuildInfo current();
  };
  static inline const QUrl kProductPage{QStringLiteral("https://morvenly.com/navrillo")};

  AboutPanel(LocalizationManager& texts, ActivityCenter& activity, QWidget* parent = nullptr);
  void setBuildInfo(std::function<BuildInfo()> info);
  void setOpenURL(std::function<void(const QUrl&)> open) { open_ = std::move(open); }

  // "Version 1.2 (345)": a missing value shows as "?".
  static QString versionText(const LocalizationManager& texts, const BuildInfo& info);
  // The overall progress as a whole percentage, cut toward zero; none when no activity reports one.
  static std::optional<int> percent(std::optional<double> fraction);

  bool showsActivity() const;
  QString activityText() const;
  QString percentText() const;
  QString versionLine() const;
  SheetButton* link() const { return link_; }
  FeatureList* features() const { return features_; }

  // The fixed width, and the height its wrapped texts take at that width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  void refresh();

  LocalizationManager& texts_;
  ActivityCenter& activity_;
  std::function<BuildInfo()> info_ = &BuildInfo::current;
  std::function<void(const QUrl&)> open_;

  QWidget* activityRow_;
  PanelDivider* activityDivider_;
  PanelLabel* working_;
  PanelLabel* percent_;
  PanelLabel* name_;
  PanelLabel* version_;
  PanelLabel* summary_;
  FeatureList* features_;
  SheetButton* link_;
  PanelLabel* owner_;
};

}  // namespace navrillo
