#include "cloud/s3_client.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QThread>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/cloud_http.hpp"
#include "cloud/sigv4.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

const QString kEmptyHash = SigV4Signer::sha256Hex(QByteArray());

using Query = QList<QPair<QString, QString>>;

// Signs and sends one request of the client and turns a status outside 200-299 into `http`.
class Exchange {
 public:
  explicit Exchange(const S3Client& client)
      : client_(client),
        http_(client.configuration().timeoutMs, client.configuration().extraCaCertificates),
        signer_{client.configuration().accessKey, client.configuration().secretKey,
                client.configuration().region, QStringLiteral("s3")} {}

  template <class Body>
  S3Client::Result<HttpAnswer> send(const QByteArray& method, const std::optional<QString>& key,
                                    const Query& query, const QList<QPair<QByteArray, QByteArray>>& headers,
                                    const QString& payloadHash, Body body, qint64 limit = kAnswerLimit) {
    auto url = client_.url(key, query);
    if (!url) return std::unexpected(url.error());
    QNetworkRequest request = http_.request(*url);
    // HTTP/1.1 only: over HTTP/2 the network layer writes its own ":authority" in place of the
    // signed "Host".
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    signer_.sign(request, method, payloadHash);
    auto answer = http_.send(request, method, body, limit);
    if (!answer) return std::unexpected(S3Client::Failure::platform(answer.error()));
    if (!answer->ok()) return std::unexpected(S3Client::Failure::http(answer->status, answer->text()));
    return std::move(*answer);
  }

 private:
  const S3Client& client_;
  BlockingHttp http_;
  SigV4Signer signer_;
};

S3Client::Result<void> singleUpload(Exchange& exchange, const QString& fileAt, const QString& key,
                                    qint64 total, const S3Client::Progress& progress) {
  auto hash = SigV4Signer::sha256Hex(fileAt);
  if (!hash) return std::unexpected(S3Client::Failure::platform(hash.error()));
  QFile file;
  if (auto failure = NativePath::openToRead(file, fileAt))
    return std::unexpected(S3Client::Failure::platform(*failure));
  const auto sent = exchange.send("PUT", key, {},
                                  {{"Content-Length", QByteArray::number(total)},
                                   {"Content-Type", S3Client::contentType(fileAt).toUtf8()}},
                                  *hash, static_cast<QIODevice*>(&file));
  if (!sent) return std::unexpected(sent.error());
  if (progress) progress(total, total);
  return {};
}

QByteArray completeBody(const QList<QPair<int, QByteArray>>& parts) {
  QByteArray body = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts)
    body +=
        "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
  return body + "</CompleteMultipartUpload>";
}

// The parts of one multipart upload, read, hashed and sent by up to kPartsInFlight workers at
// once. Each worker owns one part-sized buffer and one connection and takes the next part number
// when it is free, so one part is read and hashed while others are on the wire and memory stays
// at kPartsInFlight parts. The calling thread only waits: it reports progress in part order (the
// k-th report is the size of the first k parts, once all of them are stored), polls for
// cancellation, and ends every worker before it returns. A cancellation stops the parts on their
// way at once. A failure starts no more parts but lets those on their way end (each bounded by its
// time-out) before the upload is aborted: a store may keep a part it was still taking in when the
// abort came, hidden and billed.
class PartUploads {
 public:
  PartUploads(const S3Client& client, const QFile& file, const QString& key, const QString& uploadId)
      : client_(client),
        fd_(file.handle()),
        fileName_(file.fileName()),
        key_(key),
        uploadId_(uploadId),
        signer_{client.configuration().accessKey, client.configuration().secretKey,
                client.configuration().region, QStringLiteral("s3")} {}

  // The parts stored, in part order, with the ETags the store gave them.
  S3Client::Result<QList<QPair<int, QByteArray>>> run(qint64 total, const S3Client::Progress& progress,
                                                      const S3Client::IsCancelled& isCancelled) {
    const int workers = int(std::clamp<qint64>(total / S3Client::kPartSize + 1, 1, S3Client::kPartsInFlight));
    // Qt threads, not bare ones: a socket needs its thread's event dispatcher for its notifiers.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < workers; ++i) {
      threads.emplace_back(QThread::create([this] { work(); }));
      threads.back()->start();
    }
    const auto result = watch(total, progress, isCancelled);
    std::unique_lock lock(mutex_);
    noMoreParts_ = true;
    if (result || result.error().isCancelled()) stop_ = true;
    while (exited_ < workers) {
      changed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
      if (stop_) continue;
      lock.unlock();
      const bool cancelled = isCancelled && isCancelled();
      lock.lock();
      if (cancelled) stop_ = true;
    }
    lock.unlock();
    for (auto& thread : threads) thread->wait();
    return result;
  }

 private:
  struct Stored {
    qint64 size;
    QByteArray etag;
  };
  // A part number at or past `end_` names no bytes of the file.
  static constexpr int kNoEnd = std::numeric_limits<int>::max();
  static constexpr int kPollMs = 50;

  S3Client::Result<QList<QPair<int, QByteArray>>> watch(qint64 total, const S3Client::Progress& progress,
                                                        const S3Client::IsCancelled& isCancelled) {
    int reported = 0;
    qint64 sent = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (stored_.contains(reported + 1)) {
        sent += stored_.at(++reported).size;
        lock.unlock();
        if (progress) progress(sent, total);
        if (isCancelled && isCancelled()) return std::unexpected(S3Client::Failure::cancelled());
        lock.lock();
      }
      if (failure_) return std::unexpected(*failure_);
      if (reported + 1 >= end_) break;
      lock.unlock();
      if (isCancelled && isCancelled()) return std::unexpected(S3Client::Failure::cancelled());
      lock.lock();
      changed_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    QList<QPair<int, QByteArray>> parts;
    for (int number = 1; number < end_; ++number) parts.append({number, stored_.at(number).etag});
    return parts;
  }

  void fail(S3Client::Failure failure) {
    const std::lock_guard lock(mutex_);
    if (!failure_ && !stop_) failure_ = std::move(failure);
    noMoreParts_ = true;
    changed_.notify_all();
  }

  // Reads the part from its offset: a regular file gives whole parts, a short read is topped up.
  std::expected<qint64, S3Client::Failure> read(char* into, int number) const {
    const qint64 offset = qint64(number - 1) * S3Client::kPartSize;
    qint64 got = 0;
    while (got < S3Client::kPartSize) {
      const ssize_t n = ::pread(fd_, into + got, size_t(S3Client::kPartSize - got), off_t(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return std::unexpected(S3Client::Failure::platform(
            QStringLiteral("The file “%1” could not be read: %2").arg(fileName_, qt_error_string(errno))));
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  void work() {
    doParts();
    const std::lock_guard lock(mutex_);
    ++exited_;
    changed_.notify_all();
  }

  void doParts() {
    const auto& configuration = client_.configuration();
    HttpConnection connection(configuration.timeoutMs, configuration.extraCaCertificates, stop_);
    const std::unique_ptr<char[]> buffer(new char[S3Client::kPartSize]);
    for (;;) {
      int number;
      {
        const std::lock_guard lock(mutex_);
        if (stop_ || noMoreParts_ || next_ >= end_) return;
        number = next_++;
      }
      const auto got = read(buffer.get(), number);
      if (!got) return fail(got.error());
      if (*got < S3Client::kPartSize) {
        // The end of the file: this part is the last one, or, when empty, no part at all.
        const std::lock_guard lock(mutex_);
        end_ = std::min(end_, *got == 0 ? number : number + 1);
        changed_.notify_all();
        if (*got == 0) continue;
      }
      auto stored = send(connection, number, buffer.get(), *got);
      if (!stored) return fail(stored.error());
      const std::lock_guard lock(mutex_);
      stored_.emplace(number, Stored{*got, std::move(*stored)});
      changed_.notify_all();
    }
  }

  S3Client::Result<QByteArray> send(HttpConnection& connection, int number, const char* bytes, qint64 size) {
    const auto url = client_.url(key_, {{QStringLiteral("partNumber"), QString::number(number)},
                                        {QStringLiteral("uploadId"), uploadId_}});
    if (!url) return std::unexpected(url.error());
    QNetworkRequest request(*url);
    request.setRawHeader("Content-Length", QByteArray::number(size));
    signer_.sign(request, "PUT", SigV4Signer::sha256Hex(QByteArray::fromRawData(bytes, size)));
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const QByteArray& name : request.rawHeaderList()) headers.append({name, request.rawHeader(name)});
    const auto answer = connection.send("PUT", *url, headers, bytes, size);
    if (!answer) return std::unexpected(S3Client::Failure::platform(answer.error()));
    if (!answer->ok()) return std::unexpected(S3Client::Failure::http(answer->status, answer->text()));
    if (!answer->hasHeader("ETag"))
      return std::unexpected(S3Client::Failure::http(200, QStringLiteral("Missing ETag")));
    return answer->header("ETag");
  }

  const S3Client& client_;
  const int fd_;
  const QString fileName_;
  const QString key_;
  const QString uploadId_;
  const SigV4Signer signer_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Set under the mutex; the connections also look at it inside their waits, without it.
  std::atomic<bool> stop_{false};
  bool noMoreParts_ = false;
  int exited_ = 0;  // workers that have ended
  int next_ = 1;
  int end_ = kNoEnd;
  std::map<int, Stored> stored_;
  std::optional<S3Client::Failure> failure_;
};

S3Client::Result<void> sendParts(Exchange& exchange, const S3Client& client, QFile& file, const QString& key,
                                 const QString& uploadId, qint64 total, const S3Client::Progress& progress,
                                 const S3Client::IsCancelled& isCancelled) {
  const auto parts = PartUploads(client, file, key, uploadId).run(total, progress, isCancelled);
  if (!parts) return std::unexpected(parts.error());
  const QByteArray body = completeBody(*parts);
  const auto done = exchange.send(
      "POST", key, {{QStringLiteral("uploadId"), uploadId}},
      {{"Content-Length", QByteArray::number(body.size())}, {"Content-Type", "application/xml"}},
      SigV4Signer::sha256Hex(body), body);
  if (!done) return std::unexpected(done.error());
  // A store may answer 200 and still report the completion failed inside the body.
  const QString text = done->text();
  if (text.contains(QStringLiteral("<Error>")))
    return std::unexpected(S3Client::Failure::http(
        200,
        QStringLiteral("CompleteMultipartUpload error in body: ") +
            S3ListParser::valueOf(QStringLiteral("Code"), done->body).value_or(QStringLiteral("unknown"))));
  return {};
}

// A part the store was still taking in when the abort came can leave the upload behind once more,
// as stores warn: the upload is aborted again, a few rounds at most, until the store's list of
// uploads no longer holds it.
void abortUpload(Exchange& exchange, const QString& key, const QString& uploadId) {
  constexpr int kRounds = 3;
  constexpr auto kSettle = std::chrono::milliseconds(250);
  for (int round = 0; round < kRounds; ++round) {
    const auto aborted =
        exchange.send("DELETE", key, {{QStringLiteral("uploadId"), uploadId}}, {}, kEmptyHash, QByteArray());
    // Gone (404) or not yet abortable (a store error, 5xx): look again; anything else ends here.
    if (!aborted && !(aborted.error().kind() == S3Client::Failure::Case::http &&
                      (aborted.error().status() == 404 || aborted.error().status() >= 500)))
      return;
    std::this_thread::sleep_for(kSettle);
    const auto listed = exchange.send("GET", std::nullopt, {{QStringLiteral("uploads"), QString()}}, {},
                                      kEmptyHash, QByteArray());
    if (!listed || !listed->text().contains(QStringLiteral("<UploadId>%1</UploadId>").arg(uploadId))) return;
  }
}

S3Client::Result<void> multipartUpload(Exchange& exchange, const S3Client& client, const QString& fileAt,
                                       const QString& key, qint64 total, const S3Client::Progress& progress,
                                       const S3Client::IsCancelled& isCancelled) {
  const auto begun =
      exchange.send("POST", key, {{QStringLiteral("uploads"), QString()}},
                    {{"Content-Type", S3Client::contentType(fileAt).toUtf8()}}, kEmptyHash, QByteArray());
  if (!begun) return std::unexpected(begun.error());
  const auto uploadId = S3ListParser::valueOf(QStringLiteral("UploadId"), begun->body);
  if (!uploadId) return std::unexpected(S3Client::Failure::http(200, QStringLiteral("Missing UploadId")));

  QFile file;
  S3Client::Result<void> result;
  if (auto failure = NativePath::openToRead(file, fileAt))
    result = std::unexpected(S3Client::Failure::platform(*failure));
  else
    result = sendParts(exchange, client, file, key, *uploadId, total, progress, isCancelled);
  // Parts already stored are billed and hidden until the upload is aborted; the abort's own
  // failure is not the caller's news, the first failure is.
  if (!result) abortUpload(exchange, key, *uploadId);
  return result;
}

}  // namespace

QString S3Client::Failure::localizedDescription() const {
  switch (kind_) {
    case Case::http: {
      const auto message = S3ListParser::valueOf(QStringLiteral("Message"), body_.toUtf8());
      return QStringLiteral("HTTP %1: %2").arg(status_).arg(message ? *message : body_.left(200));
    }
    case Case::invalidURL:
      return QStringLiteral("Invalid endpoint URL");
    case Case::cancelled:
      return QStringLiteral("Cancelled");
    case Case::platform:
      return body_;
  }
  return body_;
}

S3Client::Result<QUrl> S3Client::url(const std::optional<QString>& key, const Query& query) const {
  QUrl url = configuration_.endpoint;
  if (!url.isValid()) return std::unexpected(Failure::invalidURL());
  QString path;
  if (configuration_.usePathStyle) {
    path = u'/' + configuration_.bucket;
  } else if (!url.host().isEmpty() && !url.host().startsWith(configuration_.bucket + u'.')) {
    url.setHost(configuration_.bucket + u'.' + url.host());
  }
  if (key && !key->isEmpty())
    path += u'/' + *key;
  else if (path.isEmpty())
    path = QStringLiteral("/");
  QStringList pieces = path.split(u'/');
  for (QString& piece : pieces) piece = SigV4Signer::uriEncode(piece, true);
  url.setPath(pieces.join(u'/'), QUrl::TolerantMode);
  // Names and values are sent fully encoded, so every store decodes them to what was signed.
  QStringList items;
  for (const auto& [name, value] : query)
    items << SigV4Signer::uriEncode(name, true) + u'=' + SigV4Signer::uriEncode(value, true);
  if (items.isEmpty())
    url.setQuery(QString());
  else
    url.setQuery(items.join(u'&'), QUrl::TolerantMode);
  url.setFragment(QString());
  if (!url.isValid()) return std::unexpected(Failure::invalidURL());
  return url;
}

QString S3Client::contentType(const QString& fileAt) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileAt);
  if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
  return type.name();
}

S3Client::Result<void> S3Client::upload(const QString& fileAt, const QString& key, const Progress& progress,
                                        const IsCancelled& isCancelled) const {
  struct stat st {};
  if (::stat(NativePath::encode(fileAt).constData(), &st) != 0 || S_ISDIR(st.st_mode))
    return std::unexpected(Failure::platform(
        QStringLiteral("The file “%1” could not be read").arg(NativePath::display(fileAt))));
  const qint64 total = qint64(st.st_size);
  Exchange exchange(*this);
  if (total < kMultipartThreshold) return singleUpload(exchange, fileAt, key, total, progress);
  return multipartUpload(exchange, *this, fileAt, key, total, progress, isCancelled);
}

S3Client::Result<QList<S3Client::Object>> S3Client::listObjects(const std::optional<QString>& prefix,
                                                                const std::optional<QString>& delimiter,
                                                                int maxKeys) const {
  Query query{{QStringLiteral("list-type"), QStringLiteral("2")},
              {QStringLiteral("max-keys"), QString::number(maxKeys)}};
  if (prefix && !prefix->isEmpty()) query.append({QStringLiteral("prefix"), *prefix});
  if (delimiter) query.append({QStringLiteral("delimiter"), *delimiter});
  Exchange exchange(*this);
  const auto answer =
      exchange.send("GET", std::nullopt, query, {}, kEmptyHash, QByteArray(), kListingPageLimit);
  if (!answer) return std::unexpected(answer.error());
  auto objects = S3ListParser::parse(answer->body);
  if (!objects)
    return std::unexpected(
        Failure::http(answer->status, QStringLiteral("Incomplete listing: ") + objects.error()));
  return *objects;
}

S3Client::Result<void> S3Client::testConnection() const {
  const auto listed = listObjects(std::nullopt, QStringLiteral("/"), 1);
  if (!listed) return std::unexpected(listed.error());
  return {};
}

}  // namespace navrillo
