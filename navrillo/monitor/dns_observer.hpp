// The remote hosts the computer talks to, named by reverse DNS: outgoing connections to public
// addresses, looked up at most 8 at a time and 24 per batch, every answer cached for the observer's
// life, one entry per host name. Main thread only; the lookups run on a pool of their own.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

#include "monitor/connections.hpp"

namespace navrillo {

struct DNSEntry {
  QString host;
  QSet<QString> addresses;
  QSet<QString> processes;
  qint64 count = 1;
  QDateTime lastSeen;
  QString id() const { return host; }
  // The process names in character-code order, joined with ", ".
  QString processList() const;
  bool operator==(const DNSEntry&) const = default;
};

class DNSObserver : public QObject {
  Q_OBJECT
 public:
  using Lookup = std::function<std::optional<QString>(const QString& address)>;
  explicit DNSObserver(Lookup lookup = {}, QObject* parent = nullptr);
  ~DNSObserver() override;

  const QList<DNSEntry>& entries() const { return entries_; }
  bool isResolving() const { return isResolving_; }
  void ingest(const QList<NetworkConnection>& connections);
  void clear();

  // An IPv4-mapped IPv6 address (a v4 peer of a dual-stack socket) counts as the IPv4 address.
  static bool isPrivate(const QString& address);
  // "::ffff:192.0.2.1" gives "192.0.2.1"; any other text is returned as it is.
  static QString unmapped(const QString& address);
  // The address inside a remote end ("[v6]:port", "v4:port" or a bare address), unmapped; none for
  // "[" without "]".
  static std::optional<QString> addressOf(const QString& remote);

 Q_SIGNALS:
  void entriesChanged();
  void resolvingChanged(bool resolving);

 private:
  struct Batch;
  void merge(const QMap<QString, QSet<QString>>& known);
  void setResolving(bool on);

  Lookup lookup_;
  QThreadPool pool_;
  QList<DNSEntry> entries_;
  bool isResolving_ = false;
  QHash<QString, std::optional<QString>> cache_;
  QHash<QString, DNSEntry> table_;
  std::shared_ptr<Batch> job_;
};

}  // namespace navrillo
