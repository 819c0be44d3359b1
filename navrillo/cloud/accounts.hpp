// Remote accounts (S3-compatible buckets and Google Drive accounts) read from "remotes.json", whose
// secrets live in the module's keychain store under references made from the account's id.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <expected>
#include <functional>
#include <optional>

#include "cloud/drive_client.hpp"
#include "cloud/mounts.hpp"
#include "cloud/s3_client.hpp"

namespace navrillo {

class ActivityCenter;

enum class RemoteKind { s3, r2, s3compatible, googleDrive };

QString rawValue(RemoteKind kind);
std::optional<RemoteKind> makeRemoteKind(const QString& raw);
inline bool isS3Family(RemoteKind kind) {
  return kind != RemoteKind::googleDrive;
}

struct RemoteAccount {
  QUuid id;
  RemoteKind kind = RemoteKind::s3;
  QString name;
  QString endpoint;
  QString region;
  QString bucket;
  QString accessKey;
  bool usePathStyle = false;
  QString prefix;
  QString clientId;
  std::optional<QString> connectedEmail;
  QString driveFolder;

  QString secretKeyRef() const;
  QString clientSecretRef() const;
  QString refreshTokenRef() const;
  static QList<QString> referencesOf(const QUuid& id);
  // Complete enough to be offered as a destination; looks the secret up in the keychain.
  bool isConfigured() const;
  bool operator==(const RemoteAccount&) const = default;
};

// The whole file as one array: a single bad record refuses it all.
std::expected<QList<RemoteAccount>, QString> decodeRemoteAccounts(const QByteArray& bytes);
QByteArray encodeRemoteAccounts(const QList<RemoteAccount>& accounts);

class CloudAccountStore : public QObject {
  Q_OBJECT
 public:
  using MountDetection = std::function<QList<CloudMount>()>;
  // `fileURL` is the path of "remotes.json"; an unreadable file is reported as a finished row of
  // `activity` when one is given.
  // `detectNow` runs the detection once here, on the constructing thread; without it the list of
  // mounts stays empty until a refresh publishes one (the window's graph refreshes off the main
  // thread, since a frozen mount would hang the construction).
  explicit CloudAccountStore(
      QString fileURL, MountDetection detect = [] { return CloudMountDetector::detect(); },
      ActivityCenter* activity = nullptr, QObject* parent = nullptr, bool detectNow = true);

  static QString storeURL(const QString& dataFolder) { return dataFolder + QStringLiteral("/remotes.json"); }

  // The accounts in file order. Read again first when a backup restore has replaced the module's
  // data files since the last read, so nobody works on, or hands on, the accounts it replaced.
  const QList<RemoteAccount>& accounts();
  const QList<CloudMount>& mounts() const { return mounts_; }
  const QString& fileURL() const { return fileURL_; }
  // Whether the last load found a file it could not read (a ".bak" copy was kept).
  bool hadUnreadableFile() const { return unreadable_; }

  // Detects the mounts now and publishes them. Detection may block on the file system (a
  // provider's folder on a frozen network mount), so a view on the main thread runs
  // `mountDetection()` elsewhere instead and hands its result to `applyMounts` with the ticket that
  // `beginMountRefresh()` gave when it started; a refresh begun later supersedes it.
  void refreshMounts();
  quint64 beginMountRefresh() { return ++mountRefresh_; }
  const MountDetection& mountDetection() const { return detect_; }
  // Publishes `fresh` unless a newer refresh began after `ticket`; true when it did.
  bool applyMounts(quint64 ticket, QList<CloudMount> fresh);
  QList<RemoteAccount> usableAccounts();
  // Absent for a Drive account, without a secret item, or for an endpoint that is not a URL.
  std::optional<S3Client> s3Client(const RemoteAccount& account) const;
  // The client settings an S3-family account gives, with its secret already read; the headless
  // runner builds its clients through this too, so both follow the same addressing rules.
  static S3Client::Configuration s3Configuration(const RemoteAccount& account, const QUrl& endpoint,
                                                 const QString& secret, int timeoutMs,
                                                 const QList<QSslCertificate>& extraCa);
  // Absent for an S3-family account or without a client-secret item.
  std::optional<GoogleDriveClient> driveClient(const RemoteAccount& account) const;

  // What the clients are built with beside the account's fields: the real services by default;
  // tests point them at loopback stand-ins with their throwaway CA.
  struct ClientSettings {
    GoogleEndpoints google;
    int s3TimeoutMs = 60000;
    QList<QSslCertificate> extraCaCertificates;
  };
  void setClientSettings(ClientSettings settings) { clientSettings_ = std::move(settings); }
  std::optional<RemoteAccount> account(const QUuid& id);
  // Reads "remotes.json" again when a restore replaced it (announced through accountsChanged);
  // true when it did.
  bool reloadIfReplaced();

 Q_SIGNALS:
  void accountsChanged();
  void mountsChanged();

 private:
  void load();

  QList<RemoteAccount> accounts_;
  QPointer<ActivityCenter> activity_;
  quint64 generation_ = 0;
  QList<CloudMount> mounts_;
  QString fileURL_;
  MountDetection detect_;
  quint64 mountRefresh_ = 0;
  ClientSettings clientSettings_;
  bool unreadable_ = false;
};

}  // namespace navrillo
