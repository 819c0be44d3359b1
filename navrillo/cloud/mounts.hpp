// Cloud-drive folders on this computer. On Linux they come from: FUSE mounts under the user's home
// (rclone mounts, whose remote type is read from rclone.conf, and the other fuse.* cloud clients),
// the GVFS mounts that GNOME Online Accounts makes (google-drive:…, onedrive:… under
// $XDG_RUNTIME_DIR/gvfs), and the sync folders that desktop clients keep in the home folder.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace navrillo {

enum class CloudProvider { iCloud, googleDrive, oneDrive, dropbox, box, pCloud, mega, protonDrive, yandex, other };

QList<CloudProvider> allCloudProviders();
QString rawValue(CloudProvider provider);
std::optional<CloudProvider> makeCloudProvider(const QString& raw);
QString title(CloudProvider provider);
QString symbol(CloudProvider provider);
quint32 tint(CloudProvider provider);

struct ProviderAndAccount {
  CloudProvider provider = CloudProvider::other;
  std::optional<QString> account;
  bool operator==(const ProviderAndAccount&) const = default;
};
// Reads a folder name such as "GoogleDrive-Work" or "OneDrive2-Personal".
ProviderAndAccount providerFromDirectoryName(const QString& name);

struct CloudMount {
  QString id;  // the folder's path as found (before links are resolved)
  CloudProvider provider = CloudProvider::other;
  std::optional<QString> account;
  QString url;  // the folder's path

  QString title() const { return navrillo::title(provider); }
  std::optional<QString> subtitle() const { return account; }
  // Identity is the id alone.
  bool operator==(const CloudMount& other) const { return id == other.id; }
};

struct CloudMountDetector {
  // Where detection looks; tests point every field at a temporary tree.
  struct Roots {
    QString home;
    QString mountInfo;    // /proc/self/mountinfo
    QString gvfs;         // $XDG_RUNTIME_DIR/gvfs
    QString rcloneConfig; // $XDG_CONFIG_HOME/rclone/rclone.conf
    static Roots fromEnvironment();
  };
  static QList<CloudMount> detect();
  static QList<CloudMount> detect(const Roots& roots);
};

}  // namespace navrillo
