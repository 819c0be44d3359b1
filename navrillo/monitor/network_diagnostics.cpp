/*
 * Runs five connection tests strictly one after another and keeps a row of outcome and detail for
 * each. runAll() chains the steps through callbacks: each one marks its row as running, works
 * asynchronously, stores the result with set() and calls the next. Every run has a number, and a
 * callback whose number is no longer current stops the chain, which is how cancel() ends a run
 * without waiting. The gateway and dns steps rely on info_, which only refreshInfo() fills.
 */
#include "monitor/network_diagnostics.hpp"

#include <netdb.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <memory>

#include "foundation/background.hpp"

namespace navrillo {

// Each stored setting replaces the built-in one only if it is usable; an empty host, an empty list
// or a URL that is malformed, lacks a host or isn't http(s) leaves the default in place.
DiagnosticsEndpoints DiagnosticsEndpoints::fromDefaults(const Defaults& d) {
  DiagnosticsEndpoints e;
  if (auto host = d.readText(QStringLiteral("diagnostics.lookupHost")); host && !host->isEmpty())
    e.lookupHost = *host;
  if (auto list = d.readTextArray(QStringLiteral("diagnostics.resolvers")); list && !list->isEmpty())
    e.resolvers = *list;
  if (auto url = d.readText(QStringLiteral("diagnostics.speedTest"))) {
    const QUrl u(*url, QUrl::StrictMode);
    if (u.isValid() && !u.host().isEmpty() && (u.scheme() == "https" || u.scheme() == "http"))
      e.speedTest = u;
  }
  return e;
}

// An empty reader selects the real one; passing another lets the interface information come from
// elsewhere.
NetworkDiagnostics::NetworkDiagnostics(DiagnosticsEndpoints endpoints, InfoReader reader, QObject* parent)
    : QObject(parent),
      endpoints_(std::move(endpoints)),
      reader_(reader ? std::move(reader) : InfoReader([] { return NetworkInfoReader::read(); })) {}

// The order is the display order and that of the chain in runAll(). The ids are the keys for set()
// and test() and also the tail of the title keys, so all of these must change together.
QList<NetworkTest> NetworkDiagnostics::blank() {
  QList<NetworkTest> rows;
  for (const char* id : {"gateway", "dns", "internet", "download", "upload"})
    rows.append({QString::fromLatin1(id), QStringLiteral("diag.test.") + QLatin1String(id),
                 NetworkTest::Outcome::idle(), std::nullopt});
  return rows;
}

// The pointer leads into tests_ and must not be kept: runAll() replaces the whole list. An unknown
// id gives null.
const NetworkTest* NetworkDiagnostics::test(const QString& id) const {
  for (const NetworkTest& t : tests_)
    if (t.id == id) return &t;
  return nullptr;
}

// Decimal megabits: 25,000,000 bytes in 4 s are "50 Mbps", 1,000,000 bytes in 2 s are "4.0 Mbps".
// The seconds must be above zero, which the callers ensure with a minimum of 0.001.
QString NetworkDiagnostics::mbps(qint64 bytes, double seconds) {
  const double v = double(bytes) * 8 / seconds / 1e6;
  return QString::asprintf(v < 10 ? "%.1f Mbps" : "%.0f Mbps", v);
}

// The limit is tested before rounding, so 9.96 prints as "10.0 ms" and 10.2 as "10 ms".
QString NetworkDiagnostics::milliseconds(double ms) {
  return QString::asprintf(ms < 10 ? "%.1f ms" : "%.0f ms", ms);
}

// Without a detail the row keeps the one it has, so the host shown while a transfer runs stays
// beside its result. An unknown id changes nothing and sends no signal.
void NetworkDiagnostics::set(const QString& id, NetworkTest::Outcome outcome, std::optional<QString> detail) {
  for (NetworkTest& t : tests_) {
    if (t.id != id) continue;
    t.outcome = std::move(outcome);
    if (detail) t.detail = std::move(detail);
    Q_EMIT testsChanged();
    return;
  }
}

// runAll() does not call this, so the information must have arrived beforehand; otherwise there is
// no router or server list to test with.
void NetworkDiagnostics::refreshInfo() {
  QPointer<NetworkDiagnostics> self(this);
  detached(reader_, [self](NetworkInterfaceInfo info) {
    if (!self) return;
    self->info_ = std::move(info);
    Q_EMIT self->infoChanged();
  });
}

// Ignored while a run is active. The rows and the flag are set before the signals, so receivers
// see a consistent start. Nesting the steps keeps the latency tests from competing with the
// transfers for the line.
void NetworkDiagnostics::runAll() {
  if (isRunning_) return;
  const int run = ++run_;
  tests_ = blank();
  isRunning_ = true;
  Q_EMIT testsChanged();
  Q_EMIT runningChanged(true);
  gateway(run, [this, run] {
    dns(run, [this, run] {
      internet(run,
               [this, run] { download(run, [this, run] { upload(run, [this, run] { finish(run); }); }); });
    });
  });
}

void NetworkDiagnostics::finish(int run) {
  if (!current(run)) return;
  isRunning_ = false;
  Q_EMIT runningChanged(false);
}

// Raising the number first makes every pending callback stale. Only the row in progress returns to
// idle; rows already finished keep their results.
void NetworkDiagnostics::cancel() {
  ++run_;
  const bool was = isRunning_;
  isRunning_ = false;
  for (NetworkTest& t : tests_)
    if (t.outcome.kind == NetworkTest::Outcome::Kind::running) t.outcome = NetworkTest::Outcome::idle();
  Q_EMIT testsChanged();
  if (was) Q_EMIT runningChanged(false);
}

// Tries the targets one at a time and hands the lowest time to done, or none if nobody answered:
// 12 ms, no answer, 8 ms gives 8. The timeout applies to each target, so three silent ones take
// three times as long. If the run goes stale, done is never called and the chain ends here.
void NetworkDiagnostics::probeAll(int run, QList<std::pair<QString, quint16>> targets, double timeout,
                                  std::optional<double> best,
                                  std::function<void(std::optional<double>)> done) {
  if (!current(run)) return;
  if (targets.isEmpty()) {
    done(best);
    return;
  }
  const auto [host, port] = targets.takeFirst();
  // The lambda holds its own copies of the remaining targets and the best time, since this call
  // returns before the probe answers.
  TCPProbe::connectAsync(host, port, timeout, this, [=, this](std::optional<double> ms) {
    std::optional<double> b = best;
    if (ms && (!b || *ms < *b)) b = ms;
    probeAll(run, targets, timeout, b, done);
  });
}

void NetworkDiagnostics::gateway(int run, std::function<void()> next) {
  set(QStringLiteral("gateway"), NetworkTest::Outcome::running());
  const auto router = info_.router;
  // No known router, or one that answers on none of the ports, is a warning rather than a failure:
  // routers often keep such ports closed while forwarding traffic normally.
  if (!router) {
    set(QStringLiteral("gateway"), NetworkTest::Outcome::warn());
    return next();
  }
  QList<std::pair<QString, quint16>> targets;
  for (quint16 port : endpoints_.gatewayPorts) targets.append({*router, port});
  probeAll(run, targets, endpoints_.gatewayTimeout, std::nullopt, [=, this](std::optional<double> ms) {
    set(QStringLiteral("gateway"),
        ms ? NetworkTest::Outcome::ok(milliseconds(*ms)) : NetworkTest::Outcome::warn(), *router);
    next();
  });
}

void NetworkDiagnostics::dns(int run, std::function<void()> next) {
  if (!current(run)) return;
  set(QStringLiteral("dns"), NetworkTest::Outcome::running());
  // The servers are only shown as detail, and their absence fails the test; the lookup itself goes
  // through the system's resolver configuration.
  const QStringList servers = info_.dnsServers;
  if (servers.isEmpty()) {
    set(QStringLiteral("dns"), NetworkTest::Outcome::failed());
    return next();
  }
  QPointer<NetworkDiagnostics> self(this);
  const QByteArray host = endpoints_.lookupHost.toUtf8();
  // getaddrinfo blocks until it has an answer or gives up, so it is handed to detached() with
  // nothing but a copy of the host name. The object is touched only in the second function, after
  // the guard and the run number are checked.
  detached(
      [host] {
        QElapsedTimer t;
        t.start();
        addrinfo hints{};
        // Without a socket type the resolver would list each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const bool ok = ::getaddrinfo(host.constData(), nullptr, &hints, &list) == 0;
        if (list) ::freeaddrinfo(list);
        return std::pair{ok, double(t.nsecsElapsed()) / 1e6};
      },
      [self, run, servers, next](std::pair<bool, double> r) {
        if (!self || !self->current(run)) return;
        const QString joined = servers.join(QStringLiteral(", "));
        self->set(QStringLiteral("dns"),
                  r.first ? NetworkTest::Outcome::ok(milliseconds(r.second)) : NetworkTest::Outcome::failed(),
                  joined);
        next();
      });
}

// All resolvers are tried, even after one has answered, and the fastest counts. One answer is
// enough for success.
void NetworkDiagnostics::internet(int run, std::function<void()> next) {
  if (!current(run)) return;
  set(QStringLiteral("internet"), NetworkTest::Outcome::running());
  QList<std::pair<QString, quint16>> targets;
  for (const QString& r : endpoints_.resolvers) targets.append({r, endpoints_.resolverPort});
  const QString detail = endpoints_.resolvers.join(QStringLiteral(" · "));
  probeAll(run, targets, endpoints_.internetTimeout, std::nullopt, [=, this](std::optional<double> ms) {
    set(QStringLiteral("internet"),
        ms ? NetworkTest::Outcome::ok(milliseconds(*ms)) : NetworkTest::Outcome::failed(), detail);
    next();
  });
}

namespace {
// Bypasses the cache in both directions, so that a transfer measures the network and not the disk,
// and doesn't store cookies from the replies. The timeout ends a transfer that stalls.
QNetworkRequest request(QUrl url, int timeoutMs) {
  QNetworkRequest r(url);
  r.setTransferTimeout(timeoutMs);
  r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  return r;
}
}  // namespace

void NetworkDiagnostics::download(int run, std::function<void()> next) {
  if (!current(run)) return;
  const QString host = endpoints_.speedTest.host();
  set(QStringLiteral("download"), NetworkTest::Outcome::running(), host);
  QUrl url = endpoints_.speedTest;
  url.setPath(QStringLiteral("/__down"));
  url.setQuery(QStringLiteral("bytes=25000000"));
  if (!url.isValid() || host.isEmpty()) {
    set(QStringLiteral("download"), NetworkTest::Outcome::failed());
    return next();
  }
  // Made on first use and owned by this object; upload() uses the same one.
  if (!session_) session_ = new QNetworkAccessManager(this);
  QNetworkReply* reply = session_->get(request(url, endpoints_.requestTimeoutMs));
  struct Progress {
    qint64 count = 0;
    std::optional<QElapsedTimer> since;
    bool stoppedEarly = false;
  };
  auto progress = std::make_shared<Progress>();
  // Bytes are counted and discarded. The clock starts with the first data, so name lookup,
  // connection and the server's first delay stay out of the speed.
  connect(reply, &QNetworkReply::readyRead, this, [this, reply, progress, run] {
    // An error page must not be measured as a download; the abort leads to the finished handler,
    // which marks the row as failed.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return reply->abort();
    while (reply->bytesAvailable() > 0 && !progress->stoppedEarly) {
      if (!progress->since) {
        progress->since.emplace();
        progress->since->start();
      }
      // Never skips past the next 64 KiB mark, so the count hits each mark exactly and the check
      // below can rely on the remainder being 0. At 100,000 bytes the next step is at most 31,072.
      const qint64 toMark = 65536 - progress->count % 65536;
      const qint64 got = reply->skip(std::min(toMark, reply->bytesAvailable()));
      if (got <= 0) break;
      progress->count += got;
      // At each mark the transfer ends if the run is stale or 8 s have passed, which bounds the
      // test on slow lines.
      if (progress->count % 65536 == 0 && (!current(run) || progress->since->elapsed() >= 8000)) {
        // Set before abort(), because abort() emits finished at once and that handler must see a
        // deliberate stop rather than an error.
        progress->stoppedEarly = true;
        reply->abort();
      }
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, progress, run, next] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Stopping at the time limit still gives a valid speed: 10,000,000 bytes in 8 s are 10 Mbps.
    const bool ok = progress->stoppedEarly || (reply->error() == QNetworkReply::NoError && status == 200);
    if (!current(run) && !progress->stoppedEarly) return;
    if (ok && progress->since && progress->count > 0)
      set(QStringLiteral("download"),
          NetworkTest::Outcome::ok(
              mbps(progress->count, std::max(0.001, progress->since->nsecsElapsed() / 1e9))));
    else
      set(QStringLiteral("download"), NetworkTest::Outcome::failed());
    if (current(run)) next();
  });
}

void NetworkDiagnostics::upload(int run, std::function<void()> next) {
  if (!current(run)) return;
  const QString host = endpoints_.speedTest.host();
  set(QStringLiteral("upload"), NetworkTest::Outcome::running(), host);
  QUrl url = endpoints_.speedTest;
  url.setPath(QStringLiteral("/__up"));
  // Drops any query in the configured URL, as only its scheme, host and port matter here.
  url.setQuery(QString());
  if (!url.isValid() || host.isEmpty()) {
    set(QStringLiteral("upload"), NetworkTest::Outcome::failed());
    return next();
  }
  if (!session_) session_ = new QNetworkAccessManager(this);
  QNetworkRequest r = request(url, endpoints_.requestTimeoutMs);
  r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  // Unlike the download, this clock starts before the request, so connection setup and the wait
  // for the reply are included. 2,000,000 bytes in 1.6 s are 10 Mbps.
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QNetworkReply* reply = session_->post(r, QByteArray(2'000'000, '\0'));
  connect(reply, &QNetworkReply::finished, this, [this, reply, started, run, next] {
    reply->deleteLater();
    if (!current(run)) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any 2xx status counts, since a server may answer an upload with something other than 200.
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299)
      set(QStringLiteral("upload"),
          NetworkTest::Outcome::ok(mbps(2'000'000, std::max(0.001, started->nsecsElapsed() / 1e9))));
    else
      set(QStringLiteral("upload"), NetworkTest::Outcome::failed());
    // Reached after success and failure alike, so a failed upload still lets finish() clear the
    // running flag.
    next();
  });
}

}  // namespace navrillo
