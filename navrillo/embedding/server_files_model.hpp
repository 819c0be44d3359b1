// The state behind the two-sided server files browser: a folder on the server and one on this
// computer, both listed through the core's native file bridge (never read here directly), the
// selections, the user's rights, and the operations that copy, create, rename and remove. Every
// request carries the server id and the workspace token the core issued for this view. Main thread.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "embedding/native_file_rows.hpp"
#include "embedding/native_files_rpc.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

class FileJobCaller;

struct NativeFilePermissions {
  bool writable = false;
  bool member = false;
};

// Decoders of the core's reply values; every member is required with its JSON type.
std::expected<NativeFileRows, FilesError> decodeRows(const QByteArray& json);
std::expected<NativeFilePermissions, FilesError> decodePermissions(const QByteArray& json);
std::expected<QString, FilesError> decodeText(const QByteArray& json);

// A name the user typed, or one a listing brought, that may stand as one path component: not empty,
// neither "." nor "..", without "/" or NUL.
bool isSingleName(const QString& name);
// `name` appended to `folder` as one component, or nothing when the name is not a single name or the
// result would not lie directly in the folder.
std::optional<QString> childPath(const QString& folder, const QString& name);
// Natural name order: case-insensitive, digit runs by value.
int compareNames(QStringView a, QStringView b);
inline int compareNames(const QString& a, const QString& b) {
  return compareNames(QStringView(a), QStringView(b));
}
// The folder above `path` ("/" above "/" and above a path without a slash; a trailing "/" ignored).
QString parentPath(const QString& path);

// The modal questions the operations ask; the view shows real dialogs, tests answer them.
class ServerFilesDialogs {
 public:
  enum class Collision { skipExisting, replace, cancel };
  virtual ~ServerFilesDialogs() = default;
  virtual Collision askCollision(int count) = 0;
  // The text entered with the first button, or nothing when cancelled.
  virtual std::optional<QString> askName(const QString& message, const QString& confirm,
                                         const QString& initial) = 0;
  virtual bool confirmRemove(int count) = 0;
  // A rename's new name is taken by the file `name` in the same folder: true replaces it.
  virtual bool confirmReplace(const QString& name) = 0;
};

class NativeServerFilesModel : public QObject {
  Q_OBJECT
 public:
  static inline const QString kFolderTransfer =
      QStringLiteral("Select files for transfer. Folder transfers are not supported by this SFTP provider.");
  static inline const QString kBadName = QStringLiteral("Enter one file or folder name.");
  // The core carries one file of at most this size per transfer; the view refuses larger ones before
  // the click instead of after it.
  static constexpr quint64 kTransferCap = 64ull * 1024 * 1024;
  // Why the selection of a side cannot be transferred as it is (a file over the cap), or nothing.
  std::optional<QString> transferRefusal(bool remote) const;

  // `jobs` runs the transfers between the two sides and lists them.
  NativeServerFilesModel(QString serverId, QString contextToken, NativeFileJobCenter& jobs,
                         QObject* parent = nullptr);
  ~NativeServerFilesModel() override;

  const QString& serverId() const { return serverId_; }
  const QString& contextToken() const { return contextToken_; }
  const QString& path(bool remote) const { return remote ? remotePath_ : localPath_; }
  const QString& root(bool remote) const { return remote ? remoteRoot_ : localRoot_; }
  const NativeFileRows& rows(bool remote) const { return remote ? remoteRows_ : localRows_; }
  const QSet<QString>& selection(bool remote) const { return remote ? remoteSelection_ : localSelection_; }
  void setSelection(bool remote, const QSet<QString>& paths);
  bool writable() const { return writable_; }
  bool member() const { return member_; }
  const std::optional<QString>& error() const { return error_; }
  bool busy() const { return busy_; }
  const QString& activeSide() const { return activeSide_; }
  void setActiveSide(const QString& side);
  qint64 generation() const { return generation_; }
  QList<NativeFileRow> selectedRows(bool remote) const;

  void setDialogs(ServerFilesDialogs* dialogs) { dialogs_ = dialogs; }

  // Sends one command with serverId and contextToken added (a key of `args` of the same name wins).
  QString call(const QString& command, const QJsonObject& args, NativeFilesRPC::Completion done);

  void start(std::function<void()> done = {});
  void refresh(std::function<void()> done = {});
  void stop();
  void navigate(const QString& path, bool remote, std::function<void()> done = {});
  void up(bool remote, std::function<void()> done = {});
  static NativeFileRows sorted(const NativeFileRows& rows);

  void transfer(bool remote);
  void namedOperation(bool remote, bool rename);
  void remove(bool remote);

 Q_SIGNALS:
  void pathChanged(bool remote);
  void rowsChanged(bool remote);
  void selectionChanged(bool remote);
  void permissionsChanged();
  void errorChanged();
  void busyChanged();
  void activeSideChanged();

 private:
  struct Batch;
  void setError(const std::optional<QString>& text);
  void setBusy(bool busy);
  void setPath(bool remote, const QString& path);
  void runBatch(std::shared_ptr<Batch> batch, qsizetype index);
  void removeNext(bool remote, QList<NativeFileRow> rows, qsizetype index);

  const QString serverId_;
  NativeFileJobCenter& jobs_;
  const QString contextToken_;
  QString remotePath_, localPath_, remoteRoot_, localRoot_;
  NativeFileRows remoteRows_, localRows_;
  QSet<QString> remoteSelection_, localSelection_;
  bool writable_ = false;
  bool member_ = true;
  std::optional<QString> error_;
  bool busy_ = false;
  QString activeSide_ = QStringLiteral("remote");
  qint64 generation_ = 0;
  std::shared_ptr<FileJobCaller> transferTask_;
  ServerFilesDialogs* dialogs_ = nullptr;
};

}  // namespace navrillo
