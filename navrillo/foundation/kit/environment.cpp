#include "foundation/kit/environment.hpp"

#include <QPalette>
#include <QVariant>

Q_DECLARE_METATYPE(navrillo::Palette)

namespace navrillo {

namespace {
constexpr const char* kPaletteProperty = "navrillo.palette";
}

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
  q.setColor(QPalette::Mid, p.border);
  q.setColor(QPalette::Dark, p.borderStrong);
  q.setColor(QPalette::ToolTipBase, p.surfaceElevated);
  q.setColor(QPalette::ToolTipText, p.textPrimary);
  q.setColor(QPalette::Disabled, QPalette::ButtonText, p.textTertiary);
  q.setColor(QPalette::Disabled, QPalette::WindowText, p.textTertiary);
  q.setColor(QPalette::Disabled, QPalette::Text, p.textTertiary);
  return q;
}

void followTheme(QWidget* root, ThemeManager& theme) {
  auto apply = [root, &theme] {
    const Palette palette = theme.palette();
    root->setPalette(widgetPalette(palette));
    setEnvironmentPalette(root, palette);
  };
  apply();
  QObject::connect(&theme, &ThemeManager::changed, root, apply);
}

}  // namespace navrillo
