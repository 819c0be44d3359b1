#include "foundation/kit/environment.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QRegion>
#include <QVariant>

Q_DECLARE_METATYPE(navrillo::Palette)

namespace navrillo {

namespace {
constexpr const char* kPaletteProperty = "navrillo.palette";

bool hasEnvironmentPalette(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget())
    if (w->property(kPaletteProperty).isValid()) return true;
  return false;
}

// A window does not take its parent's QPalette: a popover or a message box opened from a dark panel
// would draw its scroll bars, buttons and lists in the application's light default. As each window
// of ours shows, it gets the standard controls' palette of the view it was opened from.
class WindowPalettes : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && w->parentWidget() && !w->testAttribute(Qt::WA_SetPalette) &&
          hasEnvironmentPalette(w))
        w->setPalette(widgetPalette(environmentPalette(w)));
    }
    return false;
  }
};

void followWindows() {
  static WindowPalettes* installed = nullptr;
  if (installed || !qApp) return;
  installed = new WindowPalettes(qApp);
  qApp->installEventFilter(installed);
}
}  // namespace

void setEnvironmentPalette(QWidget* root, const Palette& palette) {
  root->setProperty(kPaletteProperty, QVariant::fromValue(palette));
  root->update();
  for (QWidget* child : root->findChildren<QWidget*>()) child->update();
}

Palette environmentPalette(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kPaletteProperty);
    if (v.isValid()) return v.value<Palette>();
  }
  return Palette::dark();
}

QPalette widgetPalette(const Palette& p) {
  QPalette q;
  q.setColor(QPalette::Window, p.windowBackground);
  q.setColor(QPalette::WindowText, p.textPrimary);
  q.setColor(QPalette::Base, p.surface);
  q.setColor(QPalette::AlternateBase, p.surfaceElevated);
  q.setColor(QPalette::Text, p.textPrimary);
  q.setColor(QPalette::PlaceholderText, p.textSecondary);
  q.setColor(QPalette::Button, p.surfaceElevated);
  q.setColor(QPalette::ButtonText, p.textPrimary);
  q.setColor(QPalette::Highlight, p.selection);
  q.setColor(QPalette::HighlightedText, p.textOnSelection);
  // The bevel roles too: a style draws a scroll bar's groove and a button's edges from them, and
  // left at the application's default they stay light on a dark palette.
  const bool dark = p.windowBackground.lightnessF() < 0.5;
  q.setColor(QPalette::Light, dark ? p.borderStrong : QColor(Qt::white));
  q.setColor(QPalette::Midlight, p.border);
  q.setColor(QPalette::Mid, p.border);
  q.setColor(QPalette::Dark, p.borderStrong);
  q.setColor(QPalette::Shadow, p.windowBackground.darker(160));
  q.setColor(QPalette::BrightText, p.textPrimary);
  q.setColor(QPalette::Link, p.accent);
  q.setColor(QPalette::ToolTipBase, p.surfaceElevated);
  q.setColor(QPalette::ToolTipText, p.textPrimary);
  q.setColor(QPalette::Disabled, QPalette::ButtonText, p.textTertiary);
  q.setColor(QPalette::Disabled, QPalette::WindowText, p.textTertiary);
  q.setColor(QPalette::Disabled, QPalette::Text, p.textTertiary);
  return q;
}

void followTheme(QWidget* root, ThemeManager& theme) {
  followWindows();
  auto apply = [root, &theme] {
    const Palette palette = theme.palette();
    root->setPalette(widgetPalette(palette));
    setEnvironmentPalette(root, palette);
  };
  apply();
  QObject::connect(&theme, &ThemeManager::changed, root, apply);
}

void shapeWindow(QWidget& window, const QPainterPath& shape) {
  window.setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

}  // namespace navrillo
