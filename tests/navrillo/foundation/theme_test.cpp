// Palettes, accents, the user's theme choices and the host's colours.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "foundation/theme.hpp"

namespace navrillo {
namespace {

// Runs ThemeManager over a settings file in a temporary folder and checks the palettes it gives.
// Choices pass from the store through the manager into `palette()`; a later manager on the same
// store reads them back. Members initialise in declaration order, so the folder must precede the
// store and the store must precede `defaults`.
class ThemeTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("d.json")};
  Defaults defaults{store};
  // Colours are multiples of 0x101010, one step per index, so a wrong index shows: v[6] is
  // 0x707070 and v[9] is 0xA0A0A0.
  QList<quint32> host(int n) const {
    QList<quint32> v;
    for (int i = 0; i < n; ++i) v.append(0x101010u * quint32(i + 1) & 0xFFFFFFu);
    return v;
  }
};

TEST_F(ThemeTest, StoredChoicesAndTheirFallbacks) {
  store.setValue(Defaults::key("theme"), QStringLiteral("sepia"));
  store.setValue(Defaults::key("accentTheme"), QStringLiteral("teal"));
  ThemeManager m(defaults);
  EXPECT_EQ(m.mode(), ThemeMode::dark);
  EXPECT_EQ(m.accent(), AccentTheme::blue);
  EXPECT_TRUE(m.glassEnabled());
  m.setMode(ThemeMode::light);
  m.setAccent(AccentTheme::red);
  EXPECT_EQ(store.value(Defaults::key("theme")).toString(), "light");
  const Palette p = m.palette();
  EXPECT_EQ(p.accent, hexColor(0xA9433E));
  EXPECT_EQ(p.selection, hexColor(0xA9433E));
  EXPECT_EQ(p.cpu, hexColor(0x196CB3));
  m.setMode(ThemeMode::contrast);
  m.setGlassEnabled(true);
  // Contrast wins outright: the red accent and the glass choice set above leave no trace in its
  // palette.
  EXPECT_EQ(m.palette(), Palette::contrast());
  EXPECT_EQ(m.colorScheme(), ColorScheme::dark);
  ThemeManager again(defaults);
  EXPECT_EQ(again.accent(), AccentTheme::red);
}

TEST_F(ThemeTest, GlassFollowsTheChoiceAndTheSystemSetting) {
  // The second argument says the system reduces transparency, so glass stays off although the
  // user's choice still has its default, on.
  ThemeManager m(defaults, true);
  EXPECT_FALSE(m.palette().usesGlassEffect);
  m.setSystemReducesTransparency(false);
  EXPECT_TRUE(m.palette().usesGlassEffect);
  m.setGlassEnabled(false);
  EXPECT_FALSE(m.palette().usesGlassEffect);
  EXPECT_FALSE(store.value(Defaults::key("glassEnabled")).toBool());
}

TEST_F(ThemeTest, HostColoursTable) {
  ThemeManager m(defaults);
  // Twelve colours are refused and leave no host palette; the fourteen below are taken.
  m.applyHost(host(12), false, false);
  EXPECT_FALSE(m.hostPalette().has_value());
  EXPECT_EQ(m.hostScheme(), ColorScheme::dark);
  struct Case {
    bool dark, contrast;
    double selectionOpacity, hoverOpacity;
    QColor onAccent;
    double stroke, radius;
  };
  const QList<quint32> v = host(14);
  for (const Case& c : {Case{true, false, 0.28, 0.06, hexColor(v[0]), 1, 10},
                        Case{false, false, 0.16, 0.05, hexColor(0xFFFFFF), 1, 10},
                        Case{true, true, 1.0, 0.2, hexColor(0x000000), 2, 8}}) {
    m.applyHost(v, c.dark, c.contrast);
    const Palette p = m.palette();
    EXPECT_EQ(m.colorScheme(), c.dark ? ColorScheme::dark : ColorScheme::light);
    EXPECT_EQ(p.selection, hexColor(v[9], c.selectionOpacity));
    EXPECT_EQ(p.surfaceHover, hexColor(v[6], c.hoverOpacity));
    EXPECT_EQ(p.textOnAccent, c.onAccent);
    EXPECT_EQ(p.cardStrokeWidth, c.stroke);
    EXPECT_EQ(p.cornerRadius, c.radius);
    EXPECT_FALSE(p.usesGlassEffect);
    EXPECT_EQ(p.disk, p.memory);
  }
  // The top byte is dropped, so 0xFF1A2B3C and 0x1A2B3C are one colour.
  EXPECT_EQ(hexColor(0xFF1A2B3C), hexColor(0x1A2B3C));
}

}  // namespace
}  // namespace navrillo
