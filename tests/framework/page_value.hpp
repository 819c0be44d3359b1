#pragma once
// Runs a script in a page and waits (bounded) for its value.
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

namespace framework_test {

inline QVariant page_value(QWebEnginePage* page, const QString& expr) {
  QVariant out;
  bool done = false;
  page->runJavaScript(expr, [&](const QVariant& v) {
    out = v;
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) QTest::qWait(25);
  return out;
}

}  // namespace framework_test
