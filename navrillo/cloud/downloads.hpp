// Downloads of http and https addresses into a local folder, each run as a "download" job of the
// module-wide file job queue. The body is written to a hidden staging file inside the chosen folder
// and renamed to its final name at the end; server-given names are cleaned before they are joined
// and the joined path must lie inside the folder, so nothing is written anywhere else. The saved
// file records its address in the extended attribute "user.xdg.origin.url".
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <expected>
#include <memory>
#include <optional>

#include "tools/job_queue.hpp"

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace navrillo {

class DownloadManager : public QObject {
  Q_OBJECT
 public:
  enum class StartError { badURL, badScheme, noDestination };
  static QString messageKey(StartError error);

  struct Job {
    enum class StateCase { completed, failed, running, cancelled };
    struct State {
      StateCase value = StateCase::running;
      QString text;  // the saved file of `completed`, the message of `failed`
      bool isFinished() const { return value != StateCase::running; }
      bool operator==(const State&) const = default;
    };
    QUuid id;
    QUrl url;
    QString fileName;
    qint64 received = 0;
    qint64 expected = 0;
    State state;
    double fraction() const;
    bool operator==(const Job&) const = default;
  };

  static inline const QString kOriginAttribute = QStringLiteral("user.xdg.origin.url");

  explicit DownloadManager(NativeFileJobCenter& jobs, QObject* parent = nullptr);
  ~DownloadManager() override;

  std::expected<QUuid, StartError> start(const QString& address, const QUrl& into);
  void cancelAll();
  const QList<Job>& jobs() const { return jobs_; }
  qsizetype activeCount() const;
  // Longest wait for the next bytes of a request (60 s); tests shorten it.
  void setTransferTimeout(int ms) { timeoutMs_ = ms; }

  static QString sanitize(const QString& name, const QString& fallback);
  static QString uniqueURL(const QString& folder, const QString& name);
  static bool isContained(const QString& path, const QString& folder);
  // The file name a Content-Disposition header suggests ("filename*" before "filename").
  static std::optional<QString> suggestedFilename(const QByteArray& contentDisposition);

 Q_SIGNALS:
  void jobsChanged();

 private:
  struct Running {
    QPointer<QNetworkReply> reply;
    std::shared_ptr<FileJobTask> task;
    std::shared_ptr<QFile> staging;
    bool writeFailed = false;
  };

  Job* job(const QUuid& id);
  void submit(const QUuid& id);
  void begin(const QUuid& id, std::shared_ptr<FileJobTask> task);
  void progress(const QUuid& id, qint64 received, qint64 expected);
  void finish(const QUuid& id);
  void settle(const QUuid& id, Job::State state);
  void stopRunning(const QUuid& id);

  NativeFileJobCenter& center_;
  QNetworkAccessManager* network_ = nullptr;
  QList<Job> jobs_;
  QHash<QUuid, QString> destinations_;
  QHash<QUuid, std::shared_ptr<FileJobCaller>> runners_;
  QHash<QUuid, Running> running_;
  int timeoutMs_ = 60000;
  bool invalidated_ = false;
};

}  // namespace navrillo
