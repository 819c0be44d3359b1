/*
 * Turns lists of connections into a table of host names, latest change first. Each ingest groups
 * the public outgoing peers by address, merges those whose names are already cached and sends
 * unknown ones to a thread pool as one batch. The last lookup of a batch posts the answers to the
 * main thread, which fills the cache and merges again. Cache, table and current batch are used on
 * the main thread alone; the workers share just the batch, through its mutex and its atomic flag.
 */
#include "monitor/dns_observer.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "monitor/network_probe.hpp"

namespace navrillo {

QString DNSEntry::processList() const {
  QStringList names(processes.begin(), processes.end());
  std::sort(names.begin(), names.end());
  return names.join(QStringLiteral(", "));
}

// Held by shared pointer from the observer and from each lookup, so it outlives a clear(). `left`
// counts unfinished lookups, and the one that brings it to zero reports for all.
struct DNSObserver::Batch {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  QList<std::pair<QString, std::optional<QString>>> results;
  int left = 0;
};

DNSObserver::DNSObserver(Lookup lookup, QObject* parent)
    : QObject(parent), lookup_(lookup ? std::move(lookup) : Lookup(&ReverseLookup::name)) {
  pool_.setMaxThreadCount(8);
}

// A lookup already running is not interrupted, so this waits until it returns.
DNSObserver::~DNSObserver() {
  if (job_) job_->cancelled = true;
  pool_.waitForDone();
}

QString DNSObserver::unmapped(const QString& address) {
  static const QLatin1String prefix("::ffff:");
  if (!address.startsWith(prefix, Qt::CaseInsensitive)) return address;
  const QString v4 = address.mid(prefix.size());
  // The hexadecimal spelling (::ffff:7f00:1) is left alone: inet_ntop never writes it, and it would
  // need a real parser to be sure of.
  return v4.count(QLatin1Char('.')) == 3 && !v4.contains(QLatin1Char(':')) ? v4 : address;
}

bool DNSObserver::isPrivate(const QString& address) {
  const QString a = unmapped(address);
  for (const char* prefix : {"127.", "10.", "192.168.", "169.254.", "fe80:", "fd"})
    if (a.startsWith(QLatin1String(prefix))) return true;
  if (a == QLatin1String("::1")) return true;
  if (a.startsWith(QLatin1String("172."))) {
    const QStringList parts = a.split(QLatin1Char('.'));
    bool ok = false;
    const int second = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
    return ok && second >= 16 && second <= 31;
  }
  return false;
}

std::optional<QString> DNSObserver::addressOf(const QString& remote) {
  if (remote.startsWith(QLatin1Char('['))) {
    const qsizetype close = remote.indexOf(QLatin1Char(']'));
    if (close < 0) return std::nullopt;
    return unmapped(remote.mid(1, close - 1));
  }
  const qsizetype colon = remote.lastIndexOf(QLatin1Char(':'));
  return unmapped(colon < 0 ? remote : remote.left(colon));
}

void DNSObserver::setResolving(bool on) {
  if (isResolving_ == on) return;
  isResolving_ = on;
  Q_EMIT resolvingChanged(on);
}

void DNSObserver::ingest(const QList<NetworkConnection>& connections) {
  QMap<QString, QSet<QString>> map;
  for (const NetworkConnection& c : connections) {
    if (c.direction != NetworkConnection::Direction::outgoing || !c.remoteAddress) continue;
    const auto address = addressOf(*c.remoteAddress);
    if (!address || isPrivate(*address)) continue;
    map[*address].insert(c.process);
  }
  if (map.isEmpty()) return;
  merge(map);
  QStringList pending;
  // Of 30 unknown addresses the first 24 in key order are taken; the other six need an ingest
  // after this batch has ended, since one batch is current at a time. An address whose lookup
  // found no name is cached too and is not asked again.
  for (auto it = map.constBegin(); it != map.constEnd() && pending.size() < 24; ++it)
    if (!cache_.contains(it.key())) pending.append(it.key());
  if (pending.isEmpty() || job_) return;
  setResolving(true);
  auto batch = std::make_shared<Batch>();
  batch->left = int(pending.size());
  job_ = batch;
  QPointer<DNSObserver> self(this);
  for (const QString& address : pending) {
    pool_.start([batch, address, lookup = lookup_, self, map] {
      // Lookups not yet started when the batch is cancelled are skipped.
      std::optional<QString> name;
      const bool run = !batch->cancelled;
      if (run) name = lookup(address);
      std::lock_guard lock(batch->mutex);
      // A skipped lookup leaves no answer, so its address can be asked again later, but it still
      // counts down so that the batch gets finished.
      if (run) batch->results.append({address, name});
      if (--batch->left > 0) return;
      // Posted to the application object because the observer may be gone by then; `self` is
      // tested on the main thread.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, batch, map] {
            if (!self) return;
            for (const auto& [a, n] : batch->results) self->cache_.insert(a, n);
            // A batch that clear() cancelled keeps its answers in the cache but touches nothing else:
            // the table was emptied on purpose, and a newer batch may be running.
            if (self->job_ != batch) return;
            self->job_.reset();
            self->setResolving(false);
            self->merge(map);
          },
          Qt::QueuedConnection);
    });
  }
}

void DNSObserver::merge(const QMap<QString, QSet<QString>>& known) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  bool changed = false;
  for (auto it = known.constBegin(); it != known.constEnd(); ++it) {
    const auto cached = cache_.constFind(it.key());
    if (cached == cache_.constEnd() || !cached->has_value()) continue;
    const QString& name = **cached;
    auto entry = table_.find(name);
    if (entry == table_.end()) {
      table_.insert(name, DNSEntry{name, {it.key()}, it.value(), 1, now});
      changed = true;
      continue;
    }
    const qsizetype before = entry->addresses.size() + entry->processes.size();
    entry->addresses.insert(it.key());
    entry->processes.unite(it.value());
    // Only something new counts: a host with one address and two processes has 3 members, and a
    // third process makes 4, so `count` and `lastSeen` move. Seeing the same pairs again changes
    // neither.
    if (entry->addresses.size() + entry->processes.size() != before) {
      ++entry->count;
      entry->lastSeen = now;
      changed = true;
    }
  }
  if (!changed) return;
  entries_ = table_.values();
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const DNSEntry& a, const DNSEntry& b) { return a.lastSeen > b.lastSeen; });
  Q_EMIT entriesChanged();
}

// The cache is kept, so hosts already named return with the next ingest without a lookup.
void DNSObserver::clear() {
  if (job_) job_->cancelled = true;
  job_.reset();
  table_.clear();
  entries_.clear();
  setResolving(false);
  Q_EMIT entriesChanged();
}

}  // namespace navrillo
