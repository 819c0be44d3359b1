// The pane tests' fixture: a temporary home folder, the settings store in it, the texts, a desktop
// that records what it was asked to open, and the real application state over that home.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "foundation/support.hpp"
#include "recording_desktop.hpp"

namespace navrillo::test {

class PaneFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  RecordingDesktop desktop;
  std::unique_ptr<AppState> app;

  QString home() const { return QDir::cleanPath(dir.filePath("home")); }
  QString p(const QString& rel) const { return home() + QLatin1Char('/') + rel; }
  // Files (names without a trailing "/") and folders (with one) inside the home folder.
  void make(const QStringList& entries) {
    for (const QString& e : entries) {
      if (e.endsWith(QLatin1Char('/')))
        QDir().mkpath(p(e.chopped(1)));
      else
        writeFile(p(e));
    }
  }
  void startApp() {
    QDir().mkpath(home());
    app = std::make_unique<AppState>(defaults, home(), desktop);
    reload(*app->left());
  }
  PaneModel& pane() const { return *app->left(); }
  static void reload(PaneModel& pane) {
    const qint64 before = pane.loadCount();
    pane.reload();
    ASSERT_TRUE(waitUntil([&] { return pane.loadCount() > before && !pane.isLoading(); }));
  }
  const FileItem& item(const QString& name) const {
    for (const FileItem& i : pane().items())
      if (i.name == name) return i;
    ADD_FAILURE() << "no item " << name.toStdString();
    static FileItem none;
    return none;
  }
  QSet<QString> urls(const QStringList& names) const {
    QSet<QString> out;
    for (const QString& n : names) out.insert(p(n));
    return out;
  }
};

}  // namespace navrillo::test
