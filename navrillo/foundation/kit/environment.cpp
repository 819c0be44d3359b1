#include "foundation/kit/environment.hpp"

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

void followTheme(QWidget* root, ThemeManager& theme) {
  setEnvironmentPalette(root, theme.palette());
  QObject::connect(&theme, &ThemeManager::changed, root,
                   [root, &theme] { setEnvironmentPalette(root, theme.palette()); });
}

}  // namespace navrillo
