// The small enumerations whose raw values the settings store keeps. Parsing is an exact,
// case-sensitive match of a raw value; anything else yields no value.
#pragma once

#include <QLocale>
#include <QString>
#include <array>
#include <optional>

namespace navrillo {

enum class AppLanguage { tr, en, de, fr };
enum class LayoutDirectionPreference { automatic, leftToRight, rightToLeft };
enum class ThemeMode { light, dark, contrast };
enum class AccentTheme { blue, purple, green, orange, red, graphite };
enum class SidebarEdge { leading, center, trailing };

// Case lists in their iteration order.
inline constexpr std::array kAppLanguages{AppLanguage::tr, AppLanguage::en, AppLanguage::de, AppLanguage::fr};
inline constexpr std::array kLayoutDirectionPreferences{LayoutDirectionPreference::automatic,
                                                        LayoutDirectionPreference::leftToRight,
                                                        LayoutDirectionPreference::rightToLeft};
inline constexpr std::array kThemeModes{ThemeMode::light, ThemeMode::dark, ThemeMode::contrast};
inline constexpr std::array kAccentThemes{AccentTheme::blue,   AccentTheme::purple, AccentTheme::green,
                                          AccentTheme::orange, AccentTheme::red,    AccentTheme::graphite};
inline constexpr std::array kSidebarEdges{SidebarEdge::leading, SidebarEdge::center, SidebarEdge::trailing};

QString rawValue(AppLanguage v);
QString rawValue(LayoutDirectionPreference v);
QString rawValue(ThemeMode v);
QString rawValue(AccentTheme v);
QString rawValue(SidebarEdge v);

// Exact raw-value parsing: makeEnum<AppLanguage>("en").
template <class E>
std::optional<E> makeEnum(const QString& raw);
// The case of `cases` whose rawValue is `raw`, shared by every makeEnum.
template <class E, class Cases>
std::optional<E> parseRawValue(const QString& raw, const Cases& cases) {
  for (E e : cases)
    if (rawValue(e) == raw) return e;
  return std::nullopt;
}
template <>
std::optional<AppLanguage> makeEnum<AppLanguage>(const QString& raw);
template <>
std::optional<LayoutDirectionPreference> makeEnum<LayoutDirectionPreference>(const QString& raw);
template <>
std::optional<ThemeMode> makeEnum<ThemeMode>(const QString& raw);
template <>
std::optional<AccentTheme> makeEnum<AccentTheme>(const QString& raw);
template <>
std::optional<SidebarEdge> makeEnum<SidebarEdge>(const QString& raw);

// The language's own locale, without a region.
QLocale locale(AppLanguage v);
QString labelKey(SidebarEdge v);
QString symbol(SidebarEdge v);

}  // namespace navrillo
