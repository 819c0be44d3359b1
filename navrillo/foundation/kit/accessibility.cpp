/*
 * Describes the kit's custom widgets to Qt's accessibility layer. Once the factory is installed,
 * Qt calls it with a class name and an object, and it returns the matching adapter or null. The
 * adapters keep a plain pointer to their widget and ask it for its label, configuration or text at
 * each query, so they hold no copy that could go stale.
 */
#include "foundation/kit/accessibility.hpp"

#include <QAccessibleWidget>
#include <mutex>

#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"

namespace navrillo {

namespace {
const QString kPress = QStringLiteral("Press");

class TileAccessible : public QAccessibleWidget {
 public:
  explicit TileAccessible(PanelTile* tile) : QAccessibleWidget(tile), tile_(tile) {}
  QAccessible::Role role() const override {
    return tile_->isButton() ? QAccessible::Button : QAccessible::Grouping;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? tile_->accessibilityLabel() : QAccessibleWidget::text(t);
  }
  // One combined element: what lies inside is not announced on its own.
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  // Lists the accessory only when it has both a name and a callback, the same test doAction makes,
  // so an accessory that is offered can be run. A tile with an accessory alone is a grouping with
  // one action.
  QStringList actionNames() const override {
    QStringList names;
    if (tile_->isButton()) names << kPress;
    const auto& c = tile_->config();
    if (c.accessoryActionName && c.accessoryAction) names << *c.accessoryActionName;
    return names;
  }
  void doAction(const QString& name) override {
    const auto& c = tile_->config();
    if (name == kPress && c.primaryAction)
      c.primaryAction();
    else if (c.accessoryActionName && c.accessoryAction && name == *c.accessoryActionName)
      c.accessoryAction();
  }

 private:
  PanelTile* tile_;
};

class HiddenAccessible : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;
  QAccessible::Role role() const override { return QAccessible::NoRole; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.invisible = true;
    return s;
  }
  // A focusable widget gets a focus action from the base class; the empty list withdraws it.
  QStringList actionNames() const override { return {}; }
};

class GaugeAccessible : public QAccessibleWidget {
 public:
  explicit GaugeAccessible(BrevaneGauge* gauge)
      : QAccessibleWidget(gauge, QAccessible::Indicator), gauge_(gauge) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Value || t == QAccessible::Name ? gauge_->text() : QAccessibleWidget::text(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }

 private:
  BrevaneGauge* gauge_;
};

class HeadingAccessible : public QAccessibleWidget {
 public:
  explicit HeadingAccessible(PanelSectionHeader* header)
      : QAccessibleWidget(header, QAccessible::Heading), header_(header) {}
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? header_->title() : QAccessibleWidget::text(t);
  }

 private:
  PanelSectionHeader* header_;
};

// Qt tries an object's own class name first and then those of its base classes, so a subclass of
// these widgets is matched too. The names must carry the namespace as the meta-object spells it,
// since the static_casts rest on that match. Qt owns the interface returned; null leaves the
// object to Qt's other factories.
QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String("navrillo::PanelTile"))
    return new TileAccessible(static_cast<PanelTile*>(object));
  if (className == QLatin1String("navrillo::TileIconButton"))
    return new HiddenAccessible(static_cast<QWidget*>(object), QAccessible::NoRole);
  if (className == QLatin1String("navrillo::PanelSectionHeader"))
    return new HeadingAccessible(static_cast<PanelSectionHeader*>(object));
  if (className == QLatin1String("navrillo::BrevaneGauge"))
    return new GaugeAccessible(static_cast<BrevaneGauge*>(object));
  return nullptr;
}
}  // namespace

void installKitAccessibility() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(factory); });
}

}  // namespace navrillo
