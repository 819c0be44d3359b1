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
#include "looks.hpp"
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
