/*
 * Works out the colours and measures that views draw with. A palette set by applyHost wins
 * outright; otherwise the mode picks a built-in one, the glass settings may switch its glass
 * effect off, and the accent theme replaces two of its colours. ThemeManager::palette() builds the
 * result anew on each call and returns it by value, so no cached copy has to be kept in step. The
 * setters change their field before they emit changed(), so a directly connected slot already
 * reads the new palette.
 */
#include "foundation/theme.hpp"

namespace navrillo {

// Contrast counts as dark, because its backgrounds are black or nearly black.
ColorScheme colorScheme(ThemeMode mode) { return mode == ThemeMode::light ? ColorScheme::light : ColorScheme::dark; }

QColor hexColor(quint32 value, double opacity) {
  // One byte per channel: 0x196CB3 gives red 25, green 108 and blue 179.
  QColor c(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
  c.setAlphaF(float(opacity));
  return c;
}

namespace {
using C = quint32;
// Colours are assigned by position, so the lists below must keep the order of `fields`; a swapped
// pair still compiles. The array has 21 places: a longer list would write past its end, a shorter
// one would leave the last colours invalid.
Palette make(std::initializer_list<QColor> colours, double stroke, bool glass, double radius) {
  Palette p;
  QColor* fields[] = {&p.windowBackground, &p.sidebarBackground, &p.surface,         &p.surfaceElevated,
                      &p.surfaceHover,     &p.border,            &p.borderStrong,    &p.separator,
                      &p.textPrimary,      &p.textSecondary,     &p.textTertiary,    &p.textOnAccent,
                      &p.textOnSelection,  &p.accent,            &p.selection,       &p.selectionInactive,
                      &p.danger,           &p.cpu,               &p.memory,          &p.network,
                      &p.disk};
  int i = 0;
  for (const QColor& c : colours) *fields[i++] = c;
  p.cardStrokeWidth = stroke;
  p.usesGlassEffect = glass;
  p.cornerRadius = radius;
  return p;
}
}  // namespace

const Palette& Palette::light() {
  // A function-local static is built at the first call, and later calls return a reference to the
  // same object.
  static const Palette p = make(
      {hexColor(0xF3F5F8), hexColor(0xE8EBEE), hexColor(0xFFFFFF), hexColor(0xFFFFFF), hexColor(0x1A1C1E, 0.055),
       hexColor(0x1A1C1E, 0.13), hexColor(0x1A1C1E, 0.26), hexColor(0x1A1C1E, 0.085), hexColor(0x1A1C1E),
       hexColor(0x525457), hexColor(0x7A7C7F), hexColor(0xFFFFFF), hexColor(0xFFFFFF), hexColor(0x196CB3),
       hexColor(0x196CB3), hexColor(0x1A1C1E, 0.11), hexColor(0xA9433E), hexColor(0x196CB3), hexColor(0x7056AD),
       hexColor(0x007F49), hexColor(0x975800)},
      1, true, 10);
  return p;
}

const Palette& Palette::dark() {
  static const Palette p = make(
      {hexColor(0x12161B), hexColor(0x1A1E23), hexColor(0x23272C), hexColor(0x2C3136), hexColor(0xEDF2FA, 0.065),
       hexColor(0xEDF2FA, 0.13), hexColor(0xEDF2FA, 0.26), hexColor(0xEDF2FA, 0.09), hexColor(0xEDF2FA),
       hexColor(0xB1B6BE), hexColor(0x7B8187), hexColor(0x0F1216), hexColor(0xEDF2FA), hexColor(0x72B1F2),
       hexColor(0x2F5D8F), hexColor(0xEDF2FA, 0.13), hexColor(0xEC8F86), hexColor(0x72B1F2), hexColor(0xB29DED),
       hexColor(0x67C290), hexColor(0xD9A054)},
      1, true, 10);
  return p;
}

// Accent and selection share one light blue here, so the text on both is black. Thicker strokes
// and the missing glass effect also set this palette apart from the other two.
const Palette& Palette::contrast() {
  static const Palette p = make(
      {hexColor(0x000000), hexColor(0x000000), hexColor(0x0D0F12), hexColor(0x171A1E), hexColor(0xFFFFFF, 0.2),
       hexColor(0xFFFFFF, 0.6), hexColor(0xFFFFFF), hexColor(0xFFFFFF, 0.4), hexColor(0xFFFFFF),
       hexColor(0xFFFFFF, 0.9), hexColor(0xFFFFFF, 0.74), hexColor(0x000000), hexColor(0x000000), hexColor(0x81D2FF),
       hexColor(0x81D2FF), hexColor(0xFFFFFF, 0.32), hexColor(0xFFA69C), hexColor(0x81D2FF), hexColor(0xD3B9FF),
       hexColor(0x72E8A9), hexColor(0xFFBC5B)},
      2, false, 8);
  return p;
}

// Returns a copy, which palette() can then alter while the shared built-in palette stays as it is.
Palette Palette::forMode(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light: return light();
    case ThemeMode::dark: return dark();
    case ThemeMode::contrast: return contrast();
  }
  return dark();
}

// Each row holds the light accent, dark accent, light selection and dark selection. Blue repeats
// the values of the light and dark palettes, so applying it changes nothing in them.
AccentColors colors(AccentTheme accent) {
  switch (accent) {
    case AccentTheme::blue: return {hexColor(0x196CB3), hexColor(0x72B1F2), hexColor(0x196CB3), hexColor(0x2F5D8F)};
    case AccentTheme::purple: return {hexColor(0x7056AD), hexColor(0xB29DED), hexColor(0x7056AD), hexColor(0x554789)};
    case AccentTheme::green: return {hexColor(0x007F49), hexColor(0x67C290), hexColor(0x007F49), hexColor(0x1D6444)};
    case AccentTheme::orange: return {hexColor(0x975800), hexColor(0xD9A054), hexColor(0x975800), hexColor(0x6F4A1C)};
    case AccentTheme::red: return {hexColor(0xA9433E), hexColor(0xEC8F86), hexColor(0xA9433E), hexColor(0x7E3D38)};
    case AccentTheme::graphite:
      return {hexColor(0x616A75), hexColor(0xA5ADB8), hexColor(0x616A75), hexColor(0x49525C)};
  }
  return colors(AccentTheme::blue);
}

void apply(AccentTheme accent, Palette& palette, ThemeMode mode) {
  // The contrast palette keeps its own accent, which its black text on accent and selection is
  // matched to.
  if (mode == ThemeMode::contrast) return;
  const AccentColors c = colors(accent);
  palette.accent = mode == ThemeMode::light ? c.accentLight : c.accentDark;
  palette.selection = mode == ThemeMode::light ? c.selectionLight : c.selectionDark;
}

ThemeManager::ThemeManager(Defaults defaults, bool reducesTransparency, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      mode_(defaults.theme().value_or(ThemeMode::dark)),
      glassEnabled_(defaults.glassEnabled()),
      accent_(defaults.accentTheme().value_or(AccentTheme::blue)),
      reducesTransparency_(reducesTransparency) {}

void ThemeManager::setMode(ThemeMode mode) {
  mode_ = mode;
  // Emitted before the choice is stored, and also when the mode is the one already set.
  Q_EMIT changed();
  defaults_.setTheme(mode);
}

void ThemeManager::setGlassEnabled(bool enabled) {
  glassEnabled_ = enabled;
  Q_EMIT changed();
  defaults_.setGlassEnabled(enabled);
}

void ThemeManager::setAccent(AccentTheme accent) {
  accent_ = accent;
  Q_EMIT changed();
  defaults_.setAccentTheme(accent);
}

// The desktop's setting is held in memory and not written to the defaults, unlike the three user
// choices above.
void ThemeManager::setSystemReducesTransparency(bool reduces) {
  if (reduces == reducesTransparency_) return;
  reducesTransparency_ = reduces;
  Q_EMIT changed();
}

Palette ThemeManager::palette() const {
  if (hostPalette_) return *hostPalette_;
  Palette p = Palette::forMode(mode_);
  // Either the user's choice or the desktop's is enough to turn glass off. The contrast palette
  // has none to begin with.
  if (mode_ != ThemeMode::contrast && (!glassEnabled_ || reducesTransparency_)) p.usesGlassEffect = false;
  apply(accent_, p, mode_);
  return p;
}

ColorScheme ThemeManager::colorScheme() const { return hostPalette_ ? hostScheme_ : navrillo::colorScheme(mode_); }

void ThemeManager::applyHost(const QList<quint32>& values, bool dark, bool contrast) {
  // Indexes 0 to 12 are read below. A shorter list is dropped whole, so the earlier palette,
  // scheme and contrast flag stay in force.
  if (values.size() < 13) return;
  auto h = [&](int i, double opacity = 1.0) { return hexColor(values[i], opacity); };
  hostScheme_ = dark ? ColorScheme::dark : ColorScheme::light;
  hostContrast_ = contrast;
  Palette p;
  p.windowBackground = h(0);
  p.sidebarBackground = h(1);
  p.surface = h(2);
  p.surfaceElevated = h(3);
  p.surfaceHover = contrast ? h(6, 0.2) : h(6, dark ? 0.06 : 0.05);
  p.border = h(4);
  p.borderStrong = h(5);
  p.separator = h(4, 0.7);
  p.textPrimary = h(6);
  p.textSecondary = h(7);
  p.textTertiary = h(8);
  // On a dark host the window background serves as ink on the accent, on a light one white does.
  p.textOnAccent = contrast ? hexColor(0x000000) : (dark ? h(0) : hexColor(0xFFFFFF));
  p.textOnSelection = contrast ? hexColor(0x000000) : h(6);
  p.accent = h(9);
  // Outside contrast the selection is a faint tint of the accent, so primary text stays on it; in
  // contrast it is solid and takes black text.
  p.selection = contrast ? h(9) : h(9, dark ? 0.28 : 0.16);
  p.selectionInactive = h(6, contrast ? 0.32 : 0.11);
  p.danger = h(12);
  p.cpu = h(9);
  p.memory = h(10);
  p.network = h(11);
  p.disk = h(10);
  p.cardStrokeWidth = contrast ? 2 : 1;
  p.usesGlassEffect = false;
  p.cornerRadius = contrast ? 8 : 10;
  // Set after the scheme and the contrast flag and before the signal, so a listener finds the
  // three in agreement.
  hostPalette_ = p;
  Q_EMIT changed();
}

}  // namespace navrillo
