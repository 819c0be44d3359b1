// The product's five features as the welcome and the About panel list them, and the list itself:
// one row per feature with its symbol in the accent and its title over its body text. The two
// screens draw the list at different sizes.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "foundation/localization.hpp"

namespace navrillo {

class PanelLabel;

struct FeatureCatalog {
  struct Feature {
    QString id;
    QString symbol;
    QString titleKey() const { return QStringLiteral("feature.") + id + QStringLiteral(".title"); }
    QString bodyKey() const { return QStringLiteral("feature.") + id + QStringLiteral(".body"); }
  };
  static const QList<Feature>& all();
};

class FeatureList : public QWidget {
  Q_OBJECT
 public:
  struct Metrics {
    double symbolSize, symbolBox, rowSpacing, titleSize, bodySize;
  };
  static constexpr Metrics kWelcome{12, 18, 10, 12, 10.5};
  static constexpr Metrics kAbout{11, 16, 9, 11, 10};

  FeatureList(LocalizationManager& texts, Metrics metrics, QWidget* parent = nullptr);
  // The rows' titles and bodies as shown, in catalogue order.
  QStringList titles() const;
  QStringList bodies() const;
  void retranslate();

 private:
  LocalizationManager& texts_;
  QList<PanelLabel*> titles_, bodies_;
};

}  // namespace navrillo
