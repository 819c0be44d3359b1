// A client of one bucket of an S3-compatible object store: uploads (one signed PUT below 64 MiB,
// multipart in 16 MiB parts from 64 MiB up, several parts at once, aborted on any failure or
// cancellation), a one-page listing and a connection test. It keeps no state between calls,
// never retries and never resumes.
//
// Every operation blocks the calling thread while it spins that thread's own event loop: call it
// from a worker task (QtConcurrent::run, navrillo::detached), never from the main thread of a
// window. `progress` and `isCancelled` are called on that worker thread. A multipart upload sends
// its parts from threads of its own, which it ends before it returns.
#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <expected>
#include <functional>
#include <optional>

namespace navrillo {

class S3Client {
 public:
  struct Configuration {
    QUrl endpoint;  // scheme, host and optional port; any path is replaced by bucket and key
    QString region;
    QString bucket;
    QString accessKey;
    QString secretKey;
    bool usePathStyle = true;
    // Beside the account's fields: the time-out of every request and the certificates trusted
    // beside the system's. Tests shorten the one and add their throwaway CA to the other.
    int timeoutMs = 60000;
    QList<QSslCertificate> extraCaCertificates;
  };

  struct Object {
    QString key;  // object key, or the common prefix of a folder entry
    qint64 size = 0;
    std::optional<QDateTime> modified;
    bool isPrefix = false;
    bool operator==(const Object&) const = default;
  };

  class Failure {
   public:
    // platform: the network layer's or the file system's own error, passed on as its sentence.
    enum class Case { http, invalidURL, cancelled, platform };
    static Failure http(int status, QString body) { return {Case::http, status, std::move(body)}; }
    static Failure invalidURL() { return {Case::invalidURL, 0, {}}; }
    static Failure cancelled() { return {Case::cancelled, 0, {}}; }
    static Failure platform(QString text) { return {Case::platform, 0, std::move(text)}; }

    Case kind() const { return kind_; }
    int status() const { return status_; }
    // http: the whole response body text; platform: the error's sentence.
    const QString& body() const { return body_; }
    bool isCancelled() const { return kind_ == Case::cancelled; }
    // "HTTP 403: <Message>" (or the first 200 characters of the body), "Invalid endpoint URL",
    // "Cancelled", or the platform's sentence.
    QString localizedDescription() const;
    bool operator==(const Failure&) const = default;

   private:
    Failure(Case k, int s, QString b) : kind_(k), status_(s), body_(std::move(b)) {}
    Case kind_;
    int status_;
    QString body_;
  };

  template <class T>
  using Result = std::expected<T, Failure>;
  using Progress = std::function<void(qint64 sent, qint64 total)>;
  using IsCancelled = std::function<bool()>;

  static constexpr qint64 kMultipartThreshold = 64LL * 1024 * 1024;
  static constexpr qint64 kPartSize = 16LL * 1024 * 1024;
  // Parts on their way at once, each with a part-sized buffer and a connection of its own.
  static constexpr int kPartsInFlight = 4;

  explicit S3Client(Configuration configuration) : configuration_(std::move(configuration)) {}
  const Configuration& configuration() const { return configuration_; }

  Result<void> upload(const QString& fileAt, const QString& key, const Progress& progress,
                      const IsCancelled& isCancelled) const;
  Result<void> testConnection() const;
  Result<QList<Object>> listObjects(const std::optional<QString>& prefix,
                                    const std::optional<QString>& delimiter, int maxKeys) const;

  // The request URL: the bucket (path style, or in front of the host) and the key, each path
  // piece encoded with the unreserved set, so the path sent is the path signed.
  Result<QUrl> url(const std::optional<QString>& key, const QList<QPair<QString, QString>>& query) const;
  // The MIME type of a local file by its name and contents; "application/octet-stream" when none.
  static QString contentType(const QString& fileAt);

 private:
  Configuration configuration_;
};

namespace S3ListParser {
// The text between the first "<name>" and the next "</name>", untrimmed; none when the bytes are
// not UTF-8 or a tag is missing.
std::optional<QString> valueOf(const QString& name, const QByteArray& body);
// The entries of a ListObjectsV2 body in document order: objects (folder markers ending in "/" and
// empty keys left out) and common prefixes. A body that is not well-formed XML to its end is an
// error (its reader's sentence): a listing that breaks off is never taken as complete.
std::expected<QList<S3Client::Object>, QString> parse(const QByteArray& body);
}  // namespace S3ListParser

}  // namespace navrillo
