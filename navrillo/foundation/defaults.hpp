// The module's settings ("brevane.files." keys in the typed defaults store), its data folder, the
// signed-in owner, the capability flags and the user's folders.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "foundation/enums.hpp"
#include "foundation/user_defaults.hpp"

namespace navrillo {

// Typed accessors over one UserDefaults. Getters never fail: absent, mistyped or out-of-range
// values read as the default; only setters clamp. Cheap to copy (it refers to the store).
class Defaults {
 public:
  // Runs the one-time migration from the "explorer." prefix before anything is read.
  explicit Defaults(UserDefaults& store);

  static QString key(const QString& name) { return QStringLiteral("brevane.files.") + name; }
  UserDefaults& store() const { return *store_; }

  bool accessWelcomeShown() const;
  void setAccessWelcomeShown(bool v);
  double fontScale() const;
  void setFontScale(double v);
  double iconScale() const;
  void setIconScale(double v);
  bool favoritesCollapsed() const;
  void setFavoritesCollapsed(bool v);
  bool sidebarCollapsed() const;
  void setSidebarCollapsed(bool v);
  std::optional<AppLanguage> language() const;
  void setLanguage(std::optional<AppLanguage> v);
  std::optional<LayoutDirectionPreference> layoutDirection() const;
  void setLayoutDirection(std::optional<LayoutDirectionPreference> v);
  std::optional<ThemeMode> theme() const;
  void setTheme(std::optional<ThemeMode> v);
  bool showHidden() const;
  void setShowHidden(bool v);
  bool foldersFirst() const;
  void setFoldersFirst(bool v);
  bool dualPane() const;
  void setDualPane(bool v);
  std::optional<QString> viewMode() const;
  void setViewMode(std::optional<QString> v);
  std::optional<QString> sortKey() const;
  void setSortKey(std::optional<QString> v);
  bool sortAscending() const;
  void setSortAscending(bool v);
  double refreshInterval() const;
  void setRefreshInterval(double v);
  bool processNetworkSampling() const;
  void setProcessNetworkSampling(bool v);
  bool glassEnabled() const;
  void setGlassEnabled(bool v);
  QStringList pinnedPaths() const;
  void setPinnedPaths(const QStringList& v);
  bool peekNavigation() const;
  void setPeekNavigation(bool v);
  std::optional<AccentTheme> accentTheme() const;
  void setAccentTheme(std::optional<AccentTheme> v);
  QStringList visibleColumns() const;
  void setVisibleColumns(const QStringList& v);
  QStringList leftTabPaths() const;
  void setLeftTabPaths(const QStringList& v);
  QStringList rightTabPaths() const;
  void setRightTabPaths(const QStringList& v);
  qint64 leftTabIndex() const;
  void setLeftTabIndex(qint64 v);
  qint64 rightTabIndex() const;
  void setRightTabIndex(qint64 v);
  bool toolPanelCollapsed() const;
  void setToolPanelCollapsed(bool v);
  bool systemGroupOpen() const;
  void setSystemGroupOpen(bool v);
  double sidebarWidth() const;
  void setSidebarWidth(double v);
  SidebarEdge sidebarEdge() const;
  void setSidebarEdge(SidebarEdge v);
  bool showPreview() const;
  void setShowPreview(bool v);
  double previewWidth() const;
  void setPreviewWidth(double v);
  double previewHeight() const;
  void setPreviewHeight(double v);

  // Copies "explorer.X" to "brevane.files.X" where the new key is empty; runs once (marker).
  void migrateLegacyPreferences() const;
  // Every "brevane.files." entry except the bookmarks and folder-scan keys, keys whole.
  QJsonObject bundlePreferences() const;
  // All or nothing: false (and nothing written) when a key lacks the prefix or is the bookmarks key.
  bool restoreBundlePreferences(const QJsonObject& entries) const;

  // The platform's plain reads (booleans, integers, doubles follow their conversions; a missing value
  // reads as false or 0), exposed for the stores that own further keys under the prefix.
  bool readBool(const QString& name) const;
  bool readBoolDefaultTrue(const QString& name) const;
  qint64 readInteger(const QString& name) const;
  double readDouble(const QString& name) const;
  std::optional<QString> readText(const QString& name) const;
  std::optional<QStringList> readTextArray(const QString& name) const;
  void write(const QString& name, const QJsonValue& v) const;

 private:
  UserDefaults* store_;
};

// Where the module keeps its files: "Navrillo" inside the host's folder "com.morvenly.brevane" of the
// application-support folder ($XDG_DATA_HOME, default ~/.local/share; BREVANE_DATA_DIR overrides the
// host folder, as the host does).
class NavrilloStorage {
 public:
  NavrilloStorage(Defaults defaults, QString supportFolder, QString hostFolder);
  static NavrilloStorage fromEnvironment(Defaults defaults);

  // Reading the folder runs the one-time copy from the former folder "<support>/Navrillo".
  QString directory() const;
  QString file(const QString& name) const;
  QString brevaneStoreURL() const;

 private:
  void migrateFiles() const;

  Defaults defaults_;
  QString support_;
  QString host_;
};

// The signed-in host user and the host's store path: both set or both empty.
class NativeFileOwner {
 public:
  static std::optional<QString> ownerId();
  static std::optional<QString> storePath();
  static void set(std::optional<QString> ownerId, std::optional<QString> storePath);
};

struct Capabilities {
  // Computed once per process from the environment and the home folder.
  static bool isSandboxed();
  static bool detectSandbox(bool hasContainerVariable, const QString& platformHome);
  static bool appInspection() { return true; }
  static bool unrestrictedFileAccess() { return !isSandboxed(); }
  static bool perProcessDiskIO() { return unrestrictedFileAccess(); }
  static bool forceQuit() { return unrestrictedFileAccess(); }
  static bool rawConnectionTable() { return unrestrictedFileAccess(); }
  static bool fullProcessTable() { return unrestrictedFileAccess(); }
  static bool wifiKillSwitch() { return unrestrictedFileAccess(); }
};

struct UserPaths {
  // The password database's home of the real user id, else the platform's home. Paths without a
  // trailing "/".
  static QString home();
  // The XDG user folders (user-dirs.dirs), defaulting to home plus Desktop, Documents, Downloads.
  static QString desktop();
  static QString documents();
  static QString downloads();
  // The freedesktop Trash of the home volume: $XDG_DATA_HOME/Trash.
  static QString trash();
  static QString abbreviated(const QString& path);
  static QString abbreviated(const QString& path, const QString& home);
};

}  // namespace navrillo
