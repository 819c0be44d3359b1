/*
 * Keeps the stored expiry records of the account's domains current and announces those close to
 * their end. A pass starts from the timer task or a request, claims the single pass place, lists
 * the zones, picks which to query and hands them to refresh_zones, which looks up, stores and
 * reports them one after another. The store is touched only under store_lock, in short scopes that
 * end before a lookup or a pause. The threshold kept in a record carries the memory of earlier
 * warnings from pass to pass.
 */
#include "rdap/monitor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>

#include "models/notification.hpp"
#include "util/ids.hpp"

namespace rdap {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

std::atomic<bool> g_pass_running{false};

// Holds the one pass place; released however the pass ends, a dropped coroutine included.
class PassGuard {
 public:
  static std::optional<PassGuard> take() {
    bool expected = false;
    // The exchange tests and sets in one step, so of two passes starting together one gets the
    // place and the other gets nullopt.
    if (!g_pass_running.compare_exchange_strong(expected, true)) return std::nullopt;
    return PassGuard();
  }
  // take() moves its guard into the optional, so the source must give up ownership; otherwise the
  // temporary's destructor would free the place at once.
  PassGuard(PassGuard&& o) noexcept : owns_(std::exchange(o.owns_, false)) {}
  PassGuard& operator=(PassGuard&&) = delete;
  ~PassGuard() {
    if (owns_) g_pass_running.store(false);
  }

 private:
  PassGuard() = default;
  bool owns_ = true;
};

// A failed save is reported on stderr and does not stop the pass; the change in memory stays.
void save_or_note(Store& store) {
  auto saved = store.save();
  if (!saved) std::cerr << "rdap: store save failed: " << saved.error().message << "\n";
}

// Drops the entries of zones no longer listed; saves when anything went.
void prune(Store& store, const std::vector<ZonePair>& zones) {
  const std::size_t before = store.domain_expiry.size();
  std::erase_if(store.domain_expiry, [&](const models::DomainExpiry& e) {
    return std::none_of(zones.begin(), zones.end(), [&](const ZonePair& z) { return z.id == e.zone_id; });
  });
  if (store.domain_expiry.size() != before) save_or_note(store);
}

// The pointer leads into the store's own list, so use it only while store_lock is held and before
// the list changes.
const models::DomainExpiry* entry_of(const Store& store, const std::string& zone_id) {
  for (const auto& e : store.domain_expiry)
    if (e.zone_id == zone_id) return &e;
  return nullptr;
}

// A stored day count ages: one saved as 10 reads 8 two days later. Records whose expiry date is
// absent or unparsable keep the count they have.
void recompute_days(std::vector<models::DomainExpiry>& list, TimePoint now) {
  for (auto& e : list) {
    if (!e.expires_on) continue;
    if (auto t = util::parse_rfc3339(*e.expires_on)) e.days_left = days_between(now, *t);
  }
}

nlohmann::json record_value(const models::DomainExpiry& r) {
  return rec::to_value(r);
}

}  // namespace

bool pass_running() {
  return g_pass_running.load();
}

// Decides whether day count d calls for a warning, given the threshold p already announced. With d
// = 25 and no p the result is {30, 30}; d = 5 with p = 30 gives {7, 7}; d = 4 with p = 7 gives {7,
// none}, so a threshold is not announced twice.
ThresholdStep threshold_step(std::optional<std::int64_t> d, std::optional<std::uint32_t> p) {
  // Without a day count the earlier mark is kept, so a lookup that brings none does not cause a
  // repeated warning later.
  if (!d) return {p, std::nullopt};
  // More than 30 days left, as after a renewal, clears the mark so that the next approach warns
  // afresh.
  if (*d > 30) return {std::nullopt, std::nullopt};
  const std::uint32_t t = *d <= 7 ? 7u : 30u;
  const std::uint32_t notified = p ? std::min(*p, t) : t;
  std::optional<std::uint32_t> warn;
  if (!p || *p > t) warn = t;
  return {notified, warn};
}

WarningText warning_text(const models::DomainExpiry& record, std::uint32_t threshold) {
  WarningText w;
  w.severity = threshold < 8 ? "error" : "warn";
  // The count is truncated toward zero, so 0 covers the last 24 hours before the expiry and the
  // first after it; both read as today.
  const std::int64_t n = record.days_left.value_or(0);
  if (n > 0)
    w.title = fmt::format("Domain \"{}\" expires in {} days", record.domain, n);
  else if (n < 0)
    w.title = fmt::format("Domain \"{}\" has expired", record.domain);
  else
    w.title = fmt::format("Domain \"{}\" expires today", record.domain);
  std::string date = "an unknown date";
  if (record.expires_on)
    if (auto t = util::parse_rfc3339(*record.expires_on)) {
      const std::time_t tt = std::chrono::system_clock::to_time_t(*t);
      std::tm tm{};
      gmtime_r(&tt, &tm);
      char buf[32];
      if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) > 0) date = buf;
    }
  w.body = record.registrar ? fmt::format("Registration ends {} — renew it at {}.", date, *record.registrar)
                            : fmt::format("Registration ends {} — renew it with your registrar.", date);
  return w;
}

util::Task<void> refresh_zones(std::shared_ptr<Services> sv, std::vector<ZonePair> zones) {
  const LookupSettings settings = sv->lookup_settings();
  const Timings timings = sv->timings();
  bool first = true;
  for (auto& zone : zones) {
    if (!first) co_await util::sleep_for(timings.zone_pause);
    first = false;
    models::DomainExpiry record = co_await lookup(settings, zone.id, zone.name);
    std::optional<WarningText> warning;
    {
      auto guard = co_await sv->store_lock.lock();
      Store& store = *sv->store;
      const models::DomainExpiry* previous = entry_of(store, zone.id);
      const auto step =
          threshold_step(record.days_left, previous ? previous->notified_threshold : std::nullopt);
      // The mark has to be in the record before it is stored, or the next pass would warn again.
      record.notified_threshold = step.notified;
      store.set_domain_expiry(record);
      if (step.warn) {
        warning = warning_text(record, *step.warn);
        models::insert_notification(
            store.notifications,
            models::make_notification("cloudflare", warning->title, warning->body, warning->severity));
      }
      save_or_note(store);
    }
    // Logging and the event run after the lock is released, from the local record and warning.
    if (warning) {
      nlohmann::json meta = {
          {"zoneId", record.zone_id},
          {"domain", record.domain},
          {"daysLeft", record.days_left ? nlohmann::json(*record.days_left) : nlohmann::json()},
          {"expiresOn", record.expires_on ? nlohmann::json(*record.expires_on) : nlohmann::json()}};
      sv->log_event("cloudflare", warning->severity, warning->title, warning->body, std::move(meta));
    }
    sv->emit(kExpiryEvent, record_value(record));
  }
}

util::Task<void> tick(std::shared_ptr<Services> sv) {
  auto pass = PassGuard::take();
  if (!pass) co_return;
  auto zones = co_await sv->cf_zones();
  if (!zones) {
    std::cerr << "rdap: zone listing skipped (" << zones.error().message << ")\n";
    co_return;
  }
  const TimePoint now = sv->lookup_settings().now();
  const auto due_after = sv->timings().due_after;
  std::vector<ZonePair> due;
  {
    auto guard = co_await sv->store_lock.lock();
    Store& store = *sv->store;
    prune(store, *zones);
    for (const auto& z : *zones) {
      const models::DomainExpiry* e = entry_of(store, z.id);
      // A zone with no record or with an unreadable check time counts as due.
      auto checked = e ? util::parse_rfc3339(e->checked_at) : std::nullopt;
      if (!checked || now - *checked >= due_after) due.push_back(z);
    }
  }
  co_await refresh_zones(sv, std::move(due));
}

util::Task<util::Result<std::vector<models::DomainExpiry>>> refresh(std::shared_ptr<Services> sv,
                                                                    std::optional<std::string> zone_id) {
  auto pass = PassGuard::take();
  if (!pass) co_return util::fail(std::string(kAlreadyRunning));
  BV_CO_TRY(zones, co_await sv->cf_zones());
  std::vector<ZonePair> targets;
  if (zone_id) {
    for (const auto& z : zones)
      if (z.id == *zone_id) targets.push_back(z);
    if (targets.empty()) co_return util::fail(std::string(kZoneNotFound));
  } else {
    auto guard = co_await sv->store_lock.lock();
    prune(*sv->store, zones);
    targets = zones;
  }
  co_await refresh_zones(sv, std::move(targets));
  co_return co_await list(sv);
}

util::Task<std::vector<models::DomainExpiry>> list(std::shared_ptr<Services> sv) {
  std::vector<models::DomainExpiry> copy;
  {
    auto guard = co_await sv->store_lock.lock();
    copy = sv->store->domain_expiry;
  }
  recompute_days(copy, sv->lookup_settings().now());
  co_return copy;
}

void spawn(std::shared_ptr<Services> sv) {
  // Copied first because the lambda below moves sv away, and the order in which call arguments are
  // evaluated is not fixed.
  auto ex = sv->executor;
  util::asio::co_spawn(
      ex,
      [sv = std::move(sv)]() -> util::Task<void> {
        const Timings timings = sv->timings();
        co_await util::sleep_for(timings.first_delay);
        co_await util::repeat_every(
            timings.period, [sv]() -> util::Task<void> { co_await tick(sv); }, "rdap");
      },
      util::asio::detached);
}

}  // namespace rdap
