// The five network tests of the diagnostics tab, run in order on the user's request: latency to the
// gateway, name resolution, internet reachability, download and upload speed. Every failure ends as
// an outcome on its row. The endpoints are settings whose defaults are public services.
#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "foundation/defaults.hpp"
#include "monitor/network_probe.hpp"

namespace navrillo {

struct NetworkTest {
  struct Outcome {
    enum class Kind { ok, warn, failed, idle, running };
    Kind kind = Kind::idle;
    QString text;
    static Outcome ok(QString t) { return {Kind::ok, std::move(t)}; }
    static Outcome warn() { return {Kind::warn, QStringLiteral("\u2014")}; }
    static Outcome failed() { return {Kind::failed, QStringLiteral("\u2014")}; }
    static Outcome idle() { return {Kind::idle, {}}; }
    static Outcome running() { return {Kind::running, {}}; }
    bool operator==(const Outcome&) const = default;
  };
  QString id;
  QString titleKey;
  Outcome outcome;
  std::optional<QString> detail;
  bool operator==(const NetworkTest&) const = default;
};

struct DiagnosticsEndpoints {
  QString lookupHost = QStringLiteral("example.com");
  QStringList resolvers{QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
  quint16 resolverPort = 443;
  QList<quint16> gatewayPorts{80, 443};
  QUrl speedTest{QStringLiteral("https://speed.cloudflare.com")};
  double gatewayTimeout = 3, internetTimeout = 5;
  int requestTimeoutMs = 40000;
  // "brevane.files.diagnostics.lookupHost", ".resolvers" (texts), ".speedTest" (a URL); absent or
  // mistyped values keep the defaults.
  static DiagnosticsEndpoints fromDefaults(const Defaults& d);
};

class NetworkDiagnostics : public QObject {
  Q_OBJECT
 public:
  using InfoReader = std::function<NetworkInterfaceInfo()>;
  explicit NetworkDiagnostics(DiagnosticsEndpoints endpoints = {}, InfoReader reader = {},
                              QObject* parent = nullptr);

  static QList<NetworkTest> blank();
  const DiagnosticsEndpoints& endpoints() const { return endpoints_; }
  const NetworkInterfaceInfo& info() const { return info_; }
  const QList<NetworkTest>& tests() const { return tests_; }
  const NetworkTest* test(const QString& id) const;
  bool isRunning() const { return isRunning_; }

  void refreshInfo();
  void runAll();
  void cancel();
  void set(const QString& id, NetworkTest::Outcome outcome, std::optional<QString> detail = std::nullopt);

  static QString mbps(qint64 bytes, double seconds);
  static QString milliseconds(double ms);

 Q_SIGNALS:
  void infoChanged();
  void testsChanged();
  void runningChanged(bool running);

 private:
  bool current(int run) const { return run == run_ && isRunning_; }
  // Probes every target in order (all of them, the smallest time wins); `done` is not called when
  // the run is cancelled before an attempt.
  void probeAll(int run, QList<std::pair<QString, quint16>> targets, double timeout,
                std::optional<double> best, std::function<void(std::optional<double>)> done);
  void gateway(int run, std::function<void()> next);
  void dns(int run, std::function<void()> next);
  void internet(int run, std::function<void()> next);
  void download(int run, std::function<void()> next);
  void upload(int run, std::function<void()> next);
  void finish(int run);

  DiagnosticsEndpoints endpoints_;
  InfoReader reader_;
  NetworkInterfaceInfo info_;
  QList<NetworkTest> tests_ = blank();
  bool isRunning_ = false;
  int run_ = 0;
  QNetworkAccessManager* session_ = nullptr;
};

}  // namespace navrillo
