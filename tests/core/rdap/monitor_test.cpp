// The domain-expiry monitor over a registry stand-in and a clock the test moves: the 24 h due
// rule, pruning, the 30- and 7-day warnings with their notification, log entry and event, the one
// pass at a time, and the texts of a warning.
#include "rdap/monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "rdap_world.hpp"
#include "support/temp_dir.hpp"
#include "util/records.hpp"

using namespace rdaptest;
using models::DomainExpiry;

namespace {

// Holds what the log callback received, apart from the category, which the callback checks itself.
struct LoggedEvent {
  std::string severity, title, body;
  json meta;
};

// The monitor's stand-ins over an in-memory store saved in a temporary folder. Its Services share
// its ownership, so a pass still running holds it as it held the host before.
class TestHost final : public std::enable_shared_from_this<TestHost> {
 public:
  explicit TestHost(RdapWorld& world)
      : world_(world),
        services_{world.rt.executor(),
                  lock_,
                  store_,
                  [this] { return cf_zones(); },
                  [this] { return world_.settings(); },
                  [this](std::string_view event, const json& payload) {
                    // The pass runs on the threads of the runtime, so the lock guards the list
                    // against callbacks that overlap. The tests read the lists without it, after
                    // the pass they waited for has ended.
                    std::lock_guard l(m_);
                    emitted.emplace_back(std::string(event), payload);
                  },
                  [this](std::string_view category, std::string_view severity, std::string title,
                         std::string body, json context) {
                    std::lock_guard l(m_);
                    EXPECT_EQ(category, "cloudflare");
                    logged.push_back(
                        {std::string(severity), std::move(title), std::move(body), std::move(context)});
                  },
                  [this] { return timings_; }} {
    store_->path = dir_ / "brevane-store.json";
  }
  // The returned pointer leads to services_ but counts as an owner of the whole host, so the
  // captured "this" in the callbacks stays valid while a pass holds it. The host has to be created
  // with make_shared, or shared_from_this throws.
  std::shared_ptr<rdap::Services> services() { return {shared_from_this(), &services_}; }
  Store& store() { return *store_; }

  std::vector<rdap::ZonePair> zones;
  std::optional<std::string> zones_error;
  // Atomic because a test thread polls it while the runtime adds to it.
  std::atomic<int> zone_calls{0};
  std::vector<std::pair<std::string, json>> emitted;
  std::vector<LoggedEvent> logged;
  // Read through a callback and not copied at construction, so a test can change the values before
  // it starts the monitor.
  rdap::Timings timings_{std::chrono::milliseconds(0), std::chrono::hours(6), std::chrono::milliseconds(0),
                         std::chrono::seconds(86400)};

 private:
  util::Task<util::Result<std::vector<rdap::ZonePair>>> cf_zones() {
    // Counted before the error check, so a listing that fails counts as well.
    ++zone_calls;
    // No co_await follows while the lock is held, so the coroutine cannot be suspended with it and
    // resume on another thread.
    std::lock_guard l(m_);
    if (zones_error) co_return util::fail(*zones_error);
    co_return zones;
  }

  RdapWorld& world_;
  testsupport::TempDir dir_{"bv-rdap-store"};
  util::AsyncMutex lock_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::mutex m_;
  // Has to stay the last member: members are built in the order of declaration, and this one is
  // made from lock_ and store_.
  rdap::Services services_;
};

// Keeps the order of the list, so the tests can check positions as well as membership.
std::vector<std::string> zone_ids(const std::vector<DomainExpiry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.zone_id);
  return out;
}

}  // namespace

TEST(RdapMonitor, WarnsOnceAtThirtyAndOnceAtSevenDays) {
  // The domain expires at one fixed instant; the clock walks towards it.
  const auto expires = at("2026-06-01T00:00:00Z");
  RdapWorld w({registry_route("example.com", domain_answer("2026-06-01T00:00:00Z", "Acme Names").dump()),
               registry_route("broken.test", "x", 500)});
  auto host = std::make_shared<TestHost>(w);
  host->zones = {{"z1", "example.com"}};
  struct Step {
    std::int64_t days;
    // The threshold the record remembers after the step, which is what stops a second warning for
    // the same one.
    std::optional<std::uint32_t> notified;
    std::optional<std::string> severity;  // of the warning, when one is given
  };
  // Going from 45 to 28 days passes the 30-day mark and warns; 20 days finds that mark remembered
  // and stays quiet. Six days passes the 7-day mark and warns again as an error, and expiry adds
  // nothing. At 40 days, as after a renewal, the memory is cleared, so 25 days warns afresh.
  const std::vector<Step> steps = {{45, std::nullopt, std::nullopt},
                                   {28, 30, "warn"},
                                   {20, 30, std::nullopt},
                                   {6, 7, "error"},
                                   {3, 7, std::nullopt},
                                   {-2, 7, std::nullopt},
                                   {40, std::nullopt, std::nullopt},
                                   {25, 30, "warn"}};
  std::size_t warnings = 0;
  for (const auto& step : steps) {
    // One hour is added on the far side of the day boundary so that cutting to whole days gives
    // the wanted number. For 28 the clock stands 673 hours before expiry, which is 28 days; for -2
    // it stands 49 hours after it, which is -2.
    w.set_now(expires - std::chrono::hours(24 * step.days + (step.days < 0 ? -1 : 1)));
    auto list = testsupport::run_task(w.rt, rdap::refresh(host->services(), std::nullopt));
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 1u);
    const DomainExpiry& stored = host->store().domain_expiry[0];
    EXPECT_EQ(stored.days_left, step.days);
    EXPECT_EQ(stored.notified_threshold, step.notified) << step.days;
    // The count runs over all steps, so the two size checks below also fail when a quiet step adds
    // a warning.
    if (step.severity) ++warnings;
    ASSERT_EQ(host->logged.size(), warnings) << step.days;
    ASSERT_EQ(host->store().notifications.size(), warnings) << step.days;
    if (step.severity) {
      const auto& ev = host->logged.back();
      // Notifications are kept newest first, so the latest is at the front, while the log of this
      // test appends and has it at the back.
      const auto& n = host->store().notifications.front();
      EXPECT_EQ(ev.severity, *step.severity);
      EXPECT_EQ(ev.title, fmt::format("Domain \"example.com\" expires in {} days", step.days));
      EXPECT_EQ(ev.body, "Registration ends 2026-06-01 — renew it at Acme Names.");
      EXPECT_EQ(ev.meta, (json{{"zoneId", "z1"},
                               {"domain", "example.com"},
                               {"daysLeft", step.days},
                               {"expiresOn", "2026-06-01T00:00:00+00:00"}}));
      EXPECT_EQ(n.kind, "cloudflare");
      EXPECT_EQ(n.severity, *step.severity);
      EXPECT_EQ(n.title, ev.title);
      EXPECT_EQ(n.body, ev.body);
      EXPECT_FALSE(n.read_at);
      EXPECT_EQ(n.id.rfind("notif-", 0), 0u);
    }
    // Every lookup reaches the page with the stored record.
    ASSERT_FALSE(host->emitted.empty());
    EXPECT_EQ(host->emitted.back().first, "domain://expiry");
    // The event equals the stored record, remembered threshold included, so the payload has to
    // carry the outcome of the warning step too.
    EXPECT_EQ(host->emitted.back().second, rec::to_value(stored));
  }
  // A failed lookup keeps the memory and warns nothing; its record loses the old dates.
  host->zones = {{"z1", "broken.test"}};
  // The zone id stays z1 while its domain changes, so the failed record takes over the 30 that the
  // last step left for this zone.
  ASSERT_TRUE(testsupport::run_task(w.rt, rdap::refresh(host->services(), std::nullopt)));
  const DomainExpiry& failed = host->store().domain_expiry[0];
  EXPECT_EQ(failed.notified_threshold, 30u);
  EXPECT_EQ(failed.error.value_or(""), "RDAP lookup failed (HTTP 500)");
  EXPECT_FALSE(failed.expires_on);
  EXPECT_EQ(host->logged.size(), warnings);
  // The store file holds what memory holds.
  auto file = Store::load(host->store().path.parent_path());
  // Store::load takes the folder, not the file, hence the parent path.
  EXPECT_EQ(file.domain_expiry, host->store().domain_expiry);
}

TEST(RdapMonitor, ScheduledPassLooksUpOnlyDueZonesAndPrunesRemovedOnes) {
  const std::string ok = domain_answer("2027-01-01T00:00:00Z").dump();
  RdapWorld w({registry_route("a.test", ok), registry_route("b.test", ok), registry_route("c.test", ok),
               registry_route("d.test", ok)});
  auto host = std::make_shared<TestHost>(w);
  const auto now = at("2026-03-01T12:00:00Z");
  w.set_now(now);
  auto entry = [](std::string zone, std::string domain, std::string checked) {
    DomainExpiry e;
    e.zone_id = std::move(zone);
    e.domain = std::move(domain);
    e.checked_at = std::move(checked);
    return e;
  };
  // The records of za and zb are 23 hours old and not yet due. The time of zd cannot be read,
  // which makes it due, and zc has no record at all. The zone called "gone" is missing from the
  // listing below and has to disappear.
  host->store().domain_expiry = {entry("za", "a.test", "2026-02-28T13:00:00+00:00"),  // 23 h ago
                                 entry("gone", "old.test", "2026-02-01T00:00:00+00:00"),
                                 entry("zb", "b.test", "2026-02-28T13:00:00+00:00"),
                                 entry("zd", "d.test", "not a time")};
  host->zones = {{"za", "a.test"}, {"zb", "b.test"}, {"zc", "c.test"}, {"zd", "d.test"}};
  testsupport::run_task(w.rt, rdap::tick(host->services()));
  EXPECT_EQ(w.registry_paths(), (std::vector<std::string>{"/rdap/domain/c.test", "/rdap/domain/d.test"}));
  // Known zones keep their places and a new one goes to the end, so zc comes after zd although the
  // listing has it before.
  EXPECT_EQ(zone_ids(host->store().domain_expiry), (std::vector<std::string>{"za", "zb", "zd", "zc"}));

  // A listing that fails leaves everything as it is.
  host->zones_error = "No Cloudflare token configured — add one under Authentications";
  // Two days later all four records would be due, so the unchanged request count shows that the
  // failed listing stopped the pass before any lookup.
  w.set_now(now + std::chrono::hours(48));
  testsupport::run_task(w.rt, rdap::tick(host->services()));
  EXPECT_EQ(host->store().domain_expiry.size(), 4u);
  EXPECT_EQ(w.registry_paths().size(), 2u);
  EXPECT_FALSE(rdap::pass_running());

  // A single-zone refresh prunes nothing; one for a zone not listed fails and frees the pass.
  host->zones_error.reset();
  // With just zb listed, a full pass would drop the other three records; the refresh of one zone
  // has to leave all four.
  host->zones = {{"zb", "b.test"}};
  auto one = testsupport::run_task(w.rt, rdap::refresh(host->services(), std::string("zb")));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 4u);
  EXPECT_EQ(testsupport::run_task(w.rt, rdap::refresh(host->services(), std::string("zz"))).error().message,
            "zone not found in this Cloudflare account");
  EXPECT_FALSE(rdap::pass_running());
  // An account without zones empties the list at a full refresh.
  host->zones.clear();
  auto none = testsupport::run_task(w.rt, rdap::refresh(host->services(), std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The empty list has to reach the file as well, or the removed zones would come back at the next
  // load.
  EXPECT_TRUE(Store::load(host->store().path.parent_path()).domain_expiry.empty());
}

TEST(RdapMonitor, OnePassAtATimeAndListsRecomputeDaysLeft) {
  HttpRoute slow = registry_route("slow.test", domain_answer("2026-03-11T12:00:00Z").dump());
  // Keeps the first pass open long enough for the two calls below to meet it.
  slow.delay_ms = 800;
  RdapWorld w({slow});
  auto host = std::make_shared<TestHost>(w);
  host->zones = {{"zs", "slow.test"}};
  // Started through a future so that this thread stays free to try a second pass. The loop that
  // follows waits until the first one holds the flag; without it the second call could win.
  auto running = util::asio::co_spawn(w.rt.executor(), rdap::refresh(host->services(), std::nullopt),
                                      util::asio::use_future);
  while (!rdap::pass_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(testsupport::run_task(w.rt, rdap::refresh(host->services(), std::nullopt)).error().message,
            "a domain-expiry check is already running — try again in a moment");
  testsupport::run_task(w.rt, rdap::tick(host->services()));  // silently does nothing
  // Waits for the first pass to end, so the request count and the flag below are final.
  ASSERT_TRUE(running.get());
  // One request in total: neither the refused refresh nor the tick asked the registry.
  EXPECT_EQ(w.registry_paths().size(), 1u);
  EXPECT_FALSE(rdap::pass_running());

  // A day later the reply says one day less; the store keeps what the lookup found.
  EXPECT_EQ(host->store().domain_expiry[0].days_left, 10);
  w.set_now(w.now + std::chrono::hours(24));
  // The reply is worked out against the moved clock, 9 days, while the check below still finds 10
  // in the store.
  auto listed = testsupport::run_task(w.rt, rdap::list(host->services()));
  EXPECT_EQ(listed[0].days_left, 9);
  EXPECT_EQ(host->store().domain_expiry[0].days_left, 10);
}

TEST(RdapMonitor, FirstPassAfterTheDelayThenOnEveryPeriod) {
  RdapWorld w({});
  auto host = std::make_shared<TestHost>(w);
  host->timings_.first_delay = std::chrono::milliseconds(300);
  host->timings_.period = std::chrono::milliseconds(200);
  // Taken before the monitor starts, so the measured time cannot come out shorter than the delay.
  // Only a lower bound is checked, which a slow machine cannot break.
  const auto started = std::chrono::steady_clock::now();
  rdap::spawn(host->services());
  while (host->zone_calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  while (host->zone_calls.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop goes on calling back into the host and through it into w, so the runtime is stopped
  // while both still exist.
  w.rt.stop();
}

TEST(RdapMonitor, WarningTexts) {
  auto record = [](std::optional<std::int64_t> days, std::optional<std::string> expires,
                   std::optional<std::string> registrar) {
    DomainExpiry r;
    r.domain = "example.com";
    r.days_left = days;
    r.expires_on = std::move(expires);
    r.registrar = std::move(registrar);
    return r;
  };
  struct Case {
    DomainExpiry record;
    std::uint32_t threshold;
    std::string title, severity, body;
  };
  // The severity follows the threshold and not the days: 7 gives "error", 30 gives "warn". The
  // body shows the date part of the timestamp, and a missing or unreadable one becomes "an unknown
  // date".
  const std::vector<Case> cases = {
      {record(1, "2026-05-01T00:00:00+00:00", std::nullopt), 7, "Domain \"example.com\" expires in 1 days",
       "error", "Registration ends 2026-05-01 — renew it with your registrar."},
      {record(0, "2026-05-01T23:30:00+00:00", "Acme"), 7, "Domain \"example.com\" expires today", "error",
       "Registration ends 2026-05-01 — renew it at Acme."},
      {record(-1, "bad", std::nullopt), 7, "Domain \"example.com\" has expired", "error",
       "Registration ends an unknown date — renew it with your registrar."},
      {record(30, std::nullopt, std::nullopt), 30, "Domain \"example.com\" expires in 30 days", "warn",
       "Registration ends an unknown date — renew it with your registrar."},
  };
  for (const auto& c : cases) {
    auto t = rdap::warning_text(c.record, c.threshold);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.severity, c.severity);
    EXPECT_EQ(t.body, c.body);
  }
  // The threshold rule for a failed lookup, a first sight inside 7 days and an expired domain.
  EXPECT_EQ(rdap::threshold_step(std::nullopt, 30u).notified, 30u);
  EXPECT_FALSE(rdap::threshold_step(std::nullopt, 30u).warn);
  // A first sight at 5 days is inside both marks and warns once, for the nearer one.
  EXPECT_EQ(rdap::threshold_step(5, std::nullopt).warn, 7u);
  EXPECT_FALSE(rdap::threshold_step(-20, 7u).warn);
}

TEST(RdapMonitor, ANewWarningPushesOutTheOldestOfTwoHundredNotifications) {
  RdapWorld w({registry_route("example.com", domain_answer("2026-03-04T12:00:00Z").dump())});
  auto host = std::make_shared<TestHost>(w);
  host->zones = {{"z1", "example.com"}};
  // The list is newest first, so n0 is the newest and n199 the oldest.
  for (int i = 0; i < 200; ++i)
    host->store().notifications.push_back(models::Notification{
        fmt::format("n{}", i), "server", "t", "b", "info", "2026-01-01T00:00:00+00:00", {}});
  ASSERT_TRUE(testsupport::run_task(w.rt, rdap::refresh(host->services(), std::nullopt)));
  ASSERT_EQ(host->store().notifications.size(), 200u);
  EXPECT_EQ(host->store().notifications.front().title, "Domain \"example.com\" expires in 3 days");
  // The warning takes the front, and n199 falls off the end to keep the size at 200, which leaves
  // n198 last.
  EXPECT_EQ(host->store().notifications.back().id, "n198");
}
