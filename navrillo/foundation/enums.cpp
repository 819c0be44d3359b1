/*
 * Converts the settings enums to text and back, and derives a locale, a label key and a symbol
 * name from them. rawValue is the base for locale and labelKey, so changing a text there changes
 * their results as well. The makeEnum specializations go the other way, passing the text and the
 * constant for their type to parseRawValue. The functions keep no state.
 */
#include "foundation/enums.hpp"

namespace navrillo {
QString rawValue(AppLanguage v) {
  // Without a default case, a compiler with switch warnings can report an enumerator added without
  // a text. The return after the switch serves values cast from a number that matches no case, and
  // gives a null string.
  switch (v) {
    case AppLanguage::tr: return QStringLiteral("tr");
    case AppLanguage::en: return QStringLiteral("en");
    case AppLanguage::de: return QStringLiteral("de");
    case AppLanguage::fr: return QStringLiteral("fr");
  }
  return {};
}

QString rawValue(LayoutDirectionPreference v) {
  switch (v) {
    case LayoutDirectionPreference::automatic: return QStringLiteral("automatic");
    case LayoutDirectionPreference::leftToRight: return QStringLiteral("leftToRight");
    case LayoutDirectionPreference::rightToLeft: return QStringLiteral("rightToLeft");
  }
  return {};
}

QString rawValue(ThemeMode v) {
  switch (v) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::contrast: return QStringLiteral("contrast");
  }
  return {};
}

QString rawValue(AccentTheme v) {
  switch (v) {
    case AccentTheme::blue: return QStringLiteral("blue");
    case AccentTheme::purple: return QStringLiteral("purple");
    case AccentTheme::green: return QStringLiteral("green");
    case AccentTheme::orange: return QStringLiteral("orange");
    case AccentTheme::red: return QStringLiteral("red");
    case AccentTheme::graphite: return QStringLiteral("graphite");
  }
  return {};
}

QString rawValue(SidebarEdge v) {
  switch (v) {
    case SidebarEdge::leading: return QStringLiteral("leading");
    case SidebarEdge::center: return QStringLiteral("center");
    case SidebarEdge::trailing: return QStringLiteral("trailing");
  }
  return {};
}

template <>
std::optional<AppLanguage> makeEnum<AppLanguage>(const QString& raw) {
  return parseRawValue<AppLanguage>(raw, kAppLanguages);
}
template <>
std::optional<LayoutDirectionPreference> makeEnum<LayoutDirectionPreference>(const QString& raw) {
  return parseRawValue<LayoutDirectionPreference>(raw, kLayoutDirectionPreferences);
}
template <>
std::optional<ThemeMode> makeEnum<ThemeMode>(const QString& raw) {
  return parseRawValue<ThemeMode>(raw, kThemeModes);
}
template <>
std::optional<AccentTheme> makeEnum<AccentTheme>(const QString& raw) {
  return parseRawValue<AccentTheme>(raw, kAccentThemes);
}
template <>
std::optional<SidebarEdge> makeEnum<SidebarEdge>(const QString& raw) {
  return parseRawValue<SidebarEdge>(raw, kSidebarEdges);
}

// The raw text doubles as the locale name, so a new language needs a text that QLocale
// understands.
QLocale locale(AppLanguage v) { return QLocale(rawValue(v)); }

// The raw text becomes the end of the key: center gives "sidebar.edge.center".
QString labelKey(SidebarEdge v) { return QStringLiteral("sidebar.edge.") + rawValue(v); }

QString symbol(SidebarEdge v) {
  // These names are written out, not built from rawValue, so a new edge needs its own case here
  // too.
  switch (v) {
    case SidebarEdge::leading: return QStringLiteral("rectangle.leadinghalf.inset.filled");
    case SidebarEdge::center: return QStringLiteral("rectangle.split.3x1");
    case SidebarEdge::trailing: return QStringLiteral("rectangle.trailinghalf.inset.filled");
  }
  return {};
}

}  // namespace navrillo
