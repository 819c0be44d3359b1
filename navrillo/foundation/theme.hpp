// The palette every view draws with, the three built-in palettes, the accent themes, and the
// manager that decides which palette is in force (the user's mode, accent and glass choice, or the
// host's own colours when it sends them).
#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <optional>

#include "foundation/defaults.hpp"
#include "foundation/enums.hpp"

namespace navrillo {

enum class ColorScheme { light, dark };
ColorScheme colorScheme(ThemeMode mode);

// A colour from a 24-bit value (red, green, blue bytes; a top byte is ignored) and an opacity.
QColor hexColor(quint32 value, double opacity = 1.0);

struct Palette {
  QColor windowBackground, sidebarBackground, surface, surfaceElevated, surfaceHover, border, borderStrong,
      separator, textPrimary, textSecondary, textTertiary, textOnAccent, textOnSelection, accent, selection,
      selectionInactive, danger, cpu, memory, network, disk;
  double cardStrokeWidth = 1;
  bool usesGlassEffect = true;
  double cornerRadius = 10;
  bool operator==(const Palette&) const = default;

  static const Palette& light();
  static const Palette& dark();
  static const Palette& contrast();
  static Palette forMode(ThemeMode mode);
};

struct AccentColors {
  QColor accentLight, accentDark, selectionLight, selectionDark;
};
AccentColors colors(AccentTheme accent);
void apply(AccentTheme accent, Palette& palette, ThemeMode mode);

class ThemeManager : public QObject {
  Q_OBJECT
 public:
  // `reducesTransparency` is the desktop's accessibility choice (no such setting on most Linux
  // desktops: false); the shell calls setSystemReducesTransparency when it learns of a change.
  explicit ThemeManager(Defaults defaults, bool reducesTransparency = false, QObject* parent = nullptr);

  ThemeMode mode() const { return mode_; }
  void setMode(ThemeMode mode);
  bool glassEnabled() const { return glassEnabled_; }
  void setGlassEnabled(bool enabled);
  AccentTheme accent() const { return accent_; }
  void setAccent(AccentTheme accent);
  bool systemReducesTransparency() const { return reducesTransparency_; }
  void setSystemReducesTransparency(bool reduces);
  const std::optional<Palette>& hostPalette() const { return hostPalette_; }
  ColorScheme hostScheme() const { return hostScheme_; }
  bool hostContrast() const { return hostContrast_; }

  Palette palette() const;
  ColorScheme colorScheme() const;
  void applyHost(const QList<quint32>& colors, bool dark, bool contrast);

 Q_SIGNALS:
  void changed();

 private:
  Defaults defaults_;
  ThemeMode mode_;
  bool glassEnabled_;
  AccentTheme accent_;
  bool reducesTransparency_;
  std::optional<Palette> hostPalette_;
  ColorScheme hostScheme_ = ColorScheme::dark;
  bool hostContrast_ = false;
};

}  // namespace navrillo
