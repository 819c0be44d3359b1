// What the tab bar, toolbar and info sheet tests share beyond the pane fixture: the looks they are
// drawn in, screenshots kept under the build folder to look at, help texts and menu entries.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QMenu>
#include <QWidget>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/tooltip.hpp"
#include "support.hpp"
#include "test_graph.hpp"
#include "test_output.hpp"

namespace navrillo::test {

// The pane fixture with the application state started.
class BarFixture : public PaneFixture {
 protected:
  TestGraph world{dir.path(), defaults, texts, desktop};
  void SetUp() override { startApp(); }
  Graph graph() { return world.over(*app); }
};

struct Look {
  const char* name;
  Palette palette;
  Qt::LayoutDirection direction;
};
inline std::vector<Look> looks() {
  return {{"light", Palette::light(), Qt::LeftToRight},
          {"dark", Palette::dark(), Qt::LeftToRight},
          {"contrast", Palette::contrast(), Qt::LeftToRight},
          {"dark-rtl", Palette::dark(), Qt::RightToLeft}};
}

// The look as the shell gives it: the palette the controls draw with and the standard controls' one.
inline void dress(QWidget& w, const Look& look) {
  setEnvironmentPalette(&w, look.palette);
  w.setPalette(widgetPalette(look.palette));
  w.setLayoutDirection(look.direction);
}

// Renders `w` at twice its size into <build>/tests/navrillo/panes/screenshots/<name>.png.
inline QImage shot(QWidget& w, const QString& name) {
  constexpr double scale = 2;
  QImage image(QSize(int(std::ceil(w.width() * scale)), int(std::ceil(w.height() * scale))),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  const QString folder = navrillo_test_output() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  return image;
}

// The help text a control shows in its kit tooltip, or its own tooltip.
inline QString helpOf(const QWidget* w) {
  if (auto* t = w->findChild<Tooltip*>(QString(), Qt::FindDirectChildrenOnly)) return t->text();
  return w->toolTip();
}

// The texts of a menu's actions in order ("-" for a separator), as it reads when it opens.
inline QStringList entries(QMenu& menu) {
  Q_EMIT menu.aboutToShow();
  QStringList out;
  for (QAction* a : menu.actions()) out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

// The action of `menu` with this text (after it has been built).
inline QAction* action(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  return nullptr;
}

}  // namespace navrillo::test
