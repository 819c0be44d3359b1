// The S3-compatible store of tests/peers/s3rver on 127.0.0.1, started for one test and stopped by
// it. It checks every request's signature, so a request the store accepts was signed right.
#pragma once

#include <signal.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <memory>

#include "cloud/cloud_http.hpp"
#include "cloud/s3_client.hpp"
#include "cloud/sigv4.hpp"
#include "support/paths.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace navrillo::test {

class S3Peer {
 public:
  static inline const QString kBucket = QStringLiteral("backups");
  static inline const QString kAccess = QStringLiteral("AKIATESTNAVRILLO");
  static inline const QString kSecret = QStringLiteral("test/secret+key");

  // failPart: the part number the store answers with 500, or 0. completeError: the store answers
  // every CompleteMultipartUpload with 200 and an error body (and keeps the request body in
  // "last-complete.xml" of its folder). drain: the store checks signatures but keeps nothing (for
  // measuring the client apart from the store's own writes). firstPort: the port tried first, or 0
  // for one picked free.
  explicit S3Peer(int failPart = 0, bool completeError = false, bool drain = false, int firstPort = 0) {
    const std::string script = testsupport::source_dir() + "/tests/peers/s3rver/serve.js";
    std::map<std::string, std::string> env;
    if (failPart > 0) env["FAIL_PART"] = std::to_string(failPart);
    if (completeError) env["COMPLETE_ERROR"] = "1";
    if (drain) env["DRAIN"] = "1";
    // A port picked as free can be taken by another test's server before the store binds it: only
    // a port the store's own process listens on counts, else the next one is tried.
    for (int attempt = 0; attempt < 5 && !proc_; ++attempt) {
      port_ = attempt == 0 && firstPort > 0 ? firstPort : testsupport::free_port();
      auto proc = std::make_unique<testsupport::PeerProcess>(
          std::vector<std::string>{"/usr/bin/node", script, std::to_string(port_), (dir_ / "store").string(),
                                   kBucket.toStdString(), kAccess.toStdString(), kSecret.toStdString()},
          env);
      if (testsupport::wait_for_own_port(*proc, port_, std::chrono::seconds(20))) proc_ = std::move(proc);
    }
  }
  ~S3Peer() { thaw(); }

  bool running() const { return proc_ != nullptr; }
  int port() const { return port_; }
  QString storeDir() const { return QString::fromStdString((dir_ / "store").string()); }
  S3Client::Configuration configuration(int timeoutMs = 20000) const {
    S3Client::Configuration c;
    c.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
    c.region = QStringLiteral("auto");
    c.bucket = kBucket;
    c.accessKey = kAccess;
    c.secretKey = kSecret;
    c.usePathStyle = true;
    c.timeoutMs = timeoutMs;
    return c;
  }
  // The upload ids the store still holds (ListMultipartUploads).
  QStringList pendingUploads() const {
    BlockingHttp http(10000);
    QNetworkRequest request =
        http.request(QUrl(QStringLiteral("http://127.0.0.1:%1/%2?uploads=").arg(port_).arg(kBucket)));
    SigV4Signer{kAccess, kSecret, QStringLiteral("auto"), QStringLiteral("s3")}.sign(
        request, "GET", SigV4Signer::sha256Hex(QByteArray()));
    const auto answer = http.send(request, "GET");
    if (!answer || answer->status != 200) return {QStringLiteral("<listing failed>")};
    QStringList ids;
    QString text = answer->text();
    for (qsizetype at = text.indexOf(QStringLiteral("<UploadId>")); at >= 0;
         at = text.indexOf(QStringLiteral("<UploadId>"), at + 1)) {
      const qsizetype end = text.indexOf(QStringLiteral("</UploadId>"), at);
      ids << text.mid(at + 10, end - at - 10);
    }
    return ids;
  }
  // The object's bytes as the store keeps them.
  QByteArray object(const QString& key) const {
    BlockingHttp http(20000);
    auto url = S3Client(configuration()).url(key, {});
    if (!url) return {};
    QNetworkRequest request = http.request(*url);
    SigV4Signer{kAccess, kSecret, QStringLiteral("auto"), QStringLiteral("s3")}.sign(
        request, "GET", SigV4Signer::sha256Hex(QByteArray()));
    // A stored object is as large as the test made it, not an answer of the store's own.
    const auto answer = http.send(request, "GET", QByteArray(), qint64(1) << 40);
    return answer && answer->status == 200 ? answer->body : QByteArray("<missing>");
  }
  void freeze() {
    if (proc_ && !frozen_) ::kill(proc_->pid(), SIGSTOP), frozen_ = true;
  }
  void thaw() {
    if (proc_ && frozen_) ::kill(proc_->pid(), SIGCONT), frozen_ = false;
  }

 private:
  testsupport::TempDir dir_{"nvl-s3"};
  int port_ = 0;
  bool frozen_ = false;
  std::unique_ptr<testsupport::PeerProcess> proc_;
};

}  // namespace navrillo::test
