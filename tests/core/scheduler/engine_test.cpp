// The scheduler tick, the run limit and the recording of runs, over a store of the test's own and a
// clock the test moves. Server-command jobs run real SSH commands against the sshd fixture where
// the connection matters; elsewhere the job's results are scripted.
#include "scheduler/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "ssh/exec.hpp"
#include "support/call_log.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"

namespace {

using namespace std::chrono_literals;
using scheduler::Instant;
using util::Task;

// Unlike a soft expectation, value() throws on text that does not parse, so a mistyped literal
// ends the test instead of setting the clock to some default.
Instant when(const char* text) {
  return util::parse_rfc3339(text).value();
}

using Seen = testsupport::CallLog;

// The scheduler's stand-ins: a store and lock of its own, a clock the test sets, a script runner the
// test may replace and the call log. Its Services share its ownership, so a detached run holds it
// as it held the host before.
class TestHost : public std::enable_shared_from_this<TestHost> {
 public:
  // The lambdas capture this without owning it. They stay valid because callers get the Services
  // through services(), whose pointer keeps the whole host alive.
  TestHost(util::Runtime& rt, const std::filesystem::path& dir, std::shared_ptr<Seen> seen)
      : seen_(std::move(seen)),
        services_{
            rt.executor(),
            lock_,
            store_,
            [this](std::vector<std::string> ids, std::string script) {
              // Looks script_fn up at each call, so a test can replace it after the host and its
              // Services have been built.
              return script_fn(std::move(ids), std::move(script));
            },
            [](const models::Schedule& s) -> Task<util::Result<scheduler::TargetResults>> {
              // Scripted answer for zone jobs: one success and one failure whatever zones the
              // action names. Without an action the error text becomes the message of the run.
              if (s.cf_action)
                co_return scheduler::TargetResults{{"a.test", true, "SSL set to full"},
                                                   {"zone-2", false, "denied"}};
              co_return util::fail("schedule has no Cloudflare action");
            },
            [this](std::string_view event, const nlohmann::json& payload) { seen_->emit(event, payload); },
            [this](std::string_view category, std::string_view severity, std::string title, std::string body,
                   nlohmann::json context) {
              seen_->log(category, severity, std::move(title), std::move(body), std::move(context));
            },
            [this] {
              // The clock is read from runtime threads while the test thread moves it, hence the
              // mutex here and in set_now.
              std::lock_guard l(m_);
              return now_;
            }} {
    // Saves go into the test's temporary directory, where a test can read the file back.
    store_->path = dir / "brevane-store.json";
  }
  // Uses the aliasing form of shared_ptr: it points at services_ but counts as an owner of the
  // TestHost. The host must already be held by a shared_ptr, or shared_from_this throws.
  std::shared_ptr<scheduler::Services> services() { return {shared_from_this(), &services_}; }
  util::AsyncMutex& store_lock() { return lock_; }
  Store& store() { return *store_; }
  void set_now(Instant t) {
    std::lock_guard l(m_);
    now_ = t;
  }

  // By default each server id succeeds, so a schedule built by schedule() with its single server
  // reports 1/1.
  std::function<Task<scheduler::TargetResults>(std::vector<std::string>, std::string)> script_fn =
      [](std::vector<std::string> ids, std::string) -> Task<scheduler::TargetResults> {
    scheduler::TargetResults out;
    for (auto& id : ids) out.push_back({id, true, "done"});
    co_return out;
  };

 private:
  std::shared_ptr<Seen> seen_;
  util::AsyncMutex lock_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::mutex m_;
  Instant now_{};
  // Declared last because it is built from lock_ and store_, and members are initialised in the
  // order they are declared.
  scheduler::Services services_;
};

// The next run is passed as raw text, or as nothing, so that a test can store a value that does
// not parse. It is not derived from the cadence.
models::Schedule schedule(std::string id, std::string kind, models::Cadence c,
                          std::optional<std::string> next, bool enabled = true) {
  models::Schedule s;
  s.id = std::move(id);
  s.name = "job " + s.id;
  s.kind = std::move(kind);
  s.enabled = enabled;
  s.server_ids = {"srv-1"};
  s.script = "uptime";
  s.cadence = std::move(c);
  s.next_run_at = std::move(next);
  s.added_at = "2026-12-01T00:00:00+00:00";
  return s;
}

models::Cadence every(std::uint32_t minutes) {
  models::Cadence c;
  c.kind = "interval";
  c.every_min = minutes;
  return c;
}
models::Cadence once() {
  models::Cadence c;
  c.kind = "once";
  c.at = "2026-12-15T10:00:00Z";
  return c;
}

// The call log is owned by the fixture as well as by the host, so a test can still read it after
// letting the host go.
struct SchedulerTest : ::testing::Test {
  testsupport::TempDir dir{"sched"};
  util::Runtime rt{2};
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(rt, dir.path(), seen);

  // The destructor body runs before the members are destroyed, so the runtime is stopped while the
  // host, the log and the directory still exist.
  ~SchedulerTest() override { rt.stop(); }

  template <class F>
  auto locked(F f) {
    // Host and f are passed as parameters, which are kept in the coroutine frame, rather than
    // captured in a temporary lambda. The guard g is held until f has returned, so f sees the
    // store under the same lock the scheduler is given.
    return util::run_sync(rt, [](std::shared_ptr<TestHost> h, F f) -> Task<decltype(f(h->store()))> {
      auto g = co_await h->store_lock().lock();
      co_return f(h->store());
    }(host, std::move(f)));
  }
  // Answers the number of jobs the tick started; runs recorded as missed are not part of it.
  std::size_t tick() { return util::run_sync(rt, scheduler::tick(host->services())); }
  // Detached runs record on their own: wait (bounded) until the store holds n runs.
  bool wait_runs(std::size_t n) {
    // At most 1000 waits of 10 ms, so about ten seconds plus the time spent on locking. More than
    // n runs also counts as success.
    for (int i = 0; i < 1000; ++i) {
      if (locked([](Store& s) { return s.schedule_runs.size(); }) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(SchedulerTest, MissWindowIsFiveMinutesInclusive) {
  host->set_now(when("2026-12-15T10:00:00Z"));
  locked([](Store& s) {
    // The four rows sit on either side of the limit: 300 seconds late still runs, 301 is a miss,
    // and one second early is left alone.
    s.schedules = {
        schedule("sch-a", "server-command", every(60), "2026-12-15T09:55:01+00:00"),   // 299 s late
        schedule("sch-b", "server-command", every(60), "2026-12-15T09:55:00+00:00"),   // 300 s late
        schedule("sch-c", "server-command", every(60), "2026-12-15T09:54:59+00:00"),   // 301 s late
        schedule("sch-d", "server-command", every(60), "2026-12-15T10:00:01+00:00")};  // not yet due
    return 0;
  });
  EXPECT_EQ(tick(), 2u);
  // Three runs are expected although two jobs were started: the third is the miss recorded for
  // sch-c.
  ASSERT_TRUE(wait_runs(3));
  auto store = locked([](Store& s) { return s; });
  // Detached runs may finish in either order, so the records are looked up by schedule id rather
  // than by position.
  std::map<std::string, models::ScheduleRun> by_schedule;
  for (auto& r : store.schedule_runs) by_schedule[r.schedule_id] = r;
  EXPECT_FALSE(by_schedule["sch-a"].missed);
  EXPECT_TRUE(by_schedule["sch-a"].ok);
  EXPECT_EQ(by_schedule["sch-a"].message, "1/1 servers succeeded");
  EXPECT_FALSE(by_schedule["sch-b"].missed);
  EXPECT_TRUE(by_schedule["sch-c"].missed);
  EXPECT_FALSE(by_schedule["sch-c"].ok);
  EXPECT_EQ(by_schedule["sch-c"].message, "missed — came due while the app was not running");
  EXPECT_TRUE(by_schedule["sch-c"].results.empty());
  EXPECT_EQ(by_schedule["sch-c"].started_at, by_schedule["sch-c"].finished_at);
  // Uses count because operator[] would insert an empty run for sch-d.
  EXPECT_EQ(by_schedule.count("sch-d"), 0u);
  // The next run is counted from the old due instant and not from the tick: 09:55:01 plus 60
  // minutes is 10:55:01. The missed schedule below advances in the same way.
  EXPECT_EQ(store.schedules[0].next_run_at, "2026-12-15T10:55:01+00:00");
  EXPECT_EQ(store.schedules[2].next_run_at, "2026-12-15T10:54:59+00:00");
  EXPECT_EQ(store.schedules[3].next_run_at, "2026-12-15T10:00:01+00:00");
  ASSERT_TRUE(store.schedules[2].last_run);
  EXPECT_TRUE(store.schedules[2].last_run->missed);
  // The missed run's notification and log entry are warnings.
  bool warned = false;
  for (auto& n : store.notifications)
    if (n.title == "Schedule \"job sch-c\" missed") warned = n.severity == "warn" && n.kind == "schedule";
  EXPECT_TRUE(warned);
  // The advanced schedules reached the file before any job ran.
  auto file = rec::from_text<Store>(testsupport::read_file(dir.path() / "brevane-store.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->schedules[0].next_run_at, "2026-12-15T10:55:01+00:00");
}

TEST_F(SchedulerTest, ClosedOverManyPeriodsRecordsOneMissAndLandsOnTheGrid) {
  host->set_now(when("2026-12-15T13:47:30Z"));
  locked([](Store& s) {
    // From 10:00 to 13:45 sixteen quarter-hour instants went by, yet a single miss is expected.
    // The next grid point after 13:47:30 is 14:00.
    s.schedules = {schedule("sch-i", "server-command", every(15), "2026-12-15T10:00:00+00:00"),
                   schedule("sch-o", "server-command", once(), "2026-12-15T10:00:00+00:00")};
    return 0;
  });
  // Both schedules are hours late, so no job starts. Their misses are already in the store when
  // the tick returns, which is why no wait follows.
  EXPECT_EQ(tick(), 0u);
  auto store = locked([](Store& s) { return s; });
  ASSERT_EQ(store.schedule_runs.size(), 2u);
  EXPECT_TRUE(store.schedule_runs[0].missed && store.schedule_runs[1].missed);
  // Missed runs are recorded in store order, each at the front.
  EXPECT_EQ(store.schedule_runs[0].schedule_id, "sch-o");
  EXPECT_EQ(store.schedules[0].next_run_at, "2026-12-15T14:00:00+00:00");
  EXPECT_TRUE(store.schedules[0].enabled);
  // A one-time schedule is switched off once it came due, missed or not.
  EXPECT_FALSE(store.schedules[1].enabled);
  EXPECT_FALSE(store.schedules[1].next_run_at);
  // A second tick at the same moment finds nothing due.
  EXPECT_EQ(tick(), 0u);
  EXPECT_EQ(locked([](Store& s) { return s.schedule_runs.size(); }), 2u);
}

TEST_F(SchedulerTest, SkipsDisabledUnparsableAndEndlessSchedulesWithoutStoppingTheOthers) {
  host->set_now(when("2026-12-15T10:00:00Z"));
  models::Cadence weird;
  weird.kind = "hourly";
  locked([&](Store& s) {
    // The schedules that must be skipped come first, so the last two run only if the tick goes on
    // past a disabled, an unparsable and an absent next run.
    s.schedules = {schedule("sch-off", "server-command", every(5), "2026-12-15T09:59:00+00:00", false),
                   schedule("sch-bad", "server-command", every(5), "yesterday at noon"),
                   schedule("sch-null", "server-command", every(5), std::nullopt),
                   schedule("sch-weird", "server-command", weird, "2026-12-15T09:59:00+00:00"),
                   schedule("sch-once", "server-command", once(), "2026-12-15T09:59:30+00:00")};
    return 0;
  });
  // The two started are sch-weird and sch-once: an unknown cadence kind does not stop a job that
  // is due, it only leaves it without a next run.
  EXPECT_EQ(tick(), 2u);
  ASSERT_TRUE(wait_runs(2));
  auto store = locked([](Store& s) { return s; });
  EXPECT_EQ(store.schedules[0].next_run_at, "2026-12-15T09:59:00+00:00");
  // Text that does not parse is left as it was, neither cleared nor replaced, and no run is
  // recorded for it.
  EXPECT_EQ(store.schedules[1].next_run_at, "yesterday at noon");
  EXPECT_FALSE(store.schedules[1].last_run);
  // A cadence with no next instant stays enabled with no next run: it is never picked up again.
  EXPECT_TRUE(store.schedules[3].enabled);
  EXPECT_FALSE(store.schedules[3].next_run_at);
  EXPECT_FALSE(store.schedules[4].enabled);
  // A day later still nothing is due: sch-off is past its time but disabled, sch-bad cannot be
  // read, and the others have no next run.
  host->set_now(when("2026-12-16T10:00:00Z"));
  EXPECT_EQ(tick(), 0u);
}

TEST_F(SchedulerTest, ExecuteMessagesByJobKind) {
  host->set_now(when("2026-12-15T10:00:00Z"));
  host->script_fn = [](std::vector<std::string> ids, std::string) -> Task<scheduler::TargetResults> {
    scheduler::TargetResults out;
    // Only srv-bad fails, so the number of successes follows from the ids a case passes in.
    for (auto& id : ids) out.push_back({id, id != "srv-bad", id == "srv-bad" ? "exit 1" : "ok"});
    co_return out;
  };
  auto with_servers = [](models::Schedule s, std::vector<std::string> ids) {
    s.server_ids = std::move(ids);
    return s;
  };
  models::Schedule cf = schedule("sch-cf", "cloudflare", every(5), {});
  // The two zones here do not produce the two results of the case; those come from the host's
  // scripted answer.
  cf.cf_action = models::CfScheduleAction{models::CfScheduleAction::Ssl{"full", {"z1", "z2"}}};
  // A run is ok when it has results and none of them failed. An empty server list therefore gives
  // 0/0 and not ok, and an unknown kind or a missing action gives no results with the reason as
  // message.
  struct Case {
    models::Schedule s;
    const char* message;
    bool ok;
    std::size_t results;
  } cases[] = {
      {with_servers(schedule("sch-1", "server-command", every(5), {}), {}), "0/0 servers succeeded", false,
       0},
      {with_servers(schedule("sch-2", "server-command", every(5), {}), {"srv-a", "srv-b"}),
       "2/2 servers succeeded", true, 2},
      {with_servers(schedule("sch-3", "server-command", every(5), {}), {"srv-a", "srv-bad", "srv-c"}),
       "2/3 servers succeeded", false, 3},
      {schedule("sch-4", "backup", every(5), {}), "unknown schedule kind: backup", false, 0},
      {cf, "1/2 zones succeeded", false, 2},
      {schedule("sch-6", "cloudflare", every(5), {}), "schedule has no Cloudflare action", false, 0},
  };
  for (const auto& c : cases) {
    // Runs the job directly, without a tick, so the store needs no schedule and the returned run
    // is checked itself.
    auto run = util::run_sync(rt, scheduler::execute_with_timeout(host->services(), c.s));
    EXPECT_EQ(run.message, c.message) << c.s.id;
    EXPECT_EQ(run.ok, c.ok) << c.s.id;
    EXPECT_EQ(run.results.size(), c.results) << c.s.id;
    EXPECT_EQ(run.schedule_id, c.s.id);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(run.id.rfind("run-", 0), 0u);
    EXPECT_FALSE(run.missed);
  }
}

TEST_F(SchedulerTest, RecordRunNotifiesLogsEmitsAndKeepsTheNewest200) {
  host->set_now(when("2026-12-15T10:00:00Z"));
  locked([](Store& s) {
    s.schedules = {schedule("sch-r", "server-command", every(5), {})};
    // Fills both lists to their limit of 200. New entries go to the front, so run-old-0 stands for
    // the newest and run-old-199 is the first to be dropped.
    for (int i = 0; i < 200; ++i) {
      models::ScheduleRun r;
      r.id = "run-old-" + std::to_string(i);
      r.schedule_id = "sch-r";
      s.schedule_runs.push_back(r);
      s.notifications.push_back(models::make_notification("system", "old " + std::to_string(i), "", "info"));
    }
    return 0;
  });
  struct Case {
    std::string schedule_id;
    bool ok, missed;
    const char* title;
    const char* severity;
  } cases[] = {
      {"sch-r", true, false, "Schedule \"job sch-r\" ran", "info"},
      {"sch-r", false, false, "Schedule \"job sch-r\" failed", "error"},
      {"sch-r", false, true, "Schedule \"job sch-r\" missed", "warn"},
      // Removed while it ran: labelled with its id, still stored and announced.
      {"sch-gone", true, false, "Schedule \"sch-gone\" ran", "info"},
  };
  for (const auto& c : cases) {
    models::ScheduleRun run;
    run.id = util::new_id("run");
    run.schedule_id = c.schedule_id;
    run.started_at = "2026-12-15T09:59:00+00:00";
    run.finished_at = "2026-12-15T09:59:30+00:00";
    run.ok = c.ok;
    run.missed = c.missed;
    // The generated id makes each message unique, so a notification or summary left over from an
    // earlier case cannot pass the comparison.
    run.message = "m-" + run.id;
    // Wraps record_run in a task that returns a value for run_sync. The call is awaited, so the
    // store, the event and the log entry can be checked as soon as it returns.
    util::run_sync(rt, [](std::shared_ptr<TestHost> h, models::ScheduleRun r) -> Task<int> {
      co_await scheduler::record_run(h->services(), std::move(r));
      co_return 0;
    }(host, run));
    auto store = locked([](Store& s) { return s; });
    EXPECT_EQ(store.schedule_runs.size(), 200u);
    EXPECT_EQ(store.schedule_runs.front(), run);
    EXPECT_EQ(store.notifications.size(), 200u);
    EXPECT_EQ(store.notifications.front().title, c.title);
    EXPECT_EQ(store.notifications.front().severity, c.severity);
    EXPECT_EQ(store.notifications.front().body, run.message);
    EXPECT_FALSE(store.notifications.front().read_at);
    // For the removed schedule there is no entry to hold a summary, so the check applies to sch-r
    // alone.
    if (c.schedule_id == "sch-r") {
      EXPECT_EQ(store.schedules[0].last_run, models::summary_of(run));
    }
    // The call log is filled through the host's callbacks, so its own mutex is taken before its
    // lists are read.
    std::lock_guard l(seen->m);
    EXPECT_EQ(seen->events.back()["name"], "schedule://run");
    EXPECT_EQ(seen->events.back()["payload"], rec::to_value(run));
    EXPECT_EQ(seen->logs.back(),
              (nlohmann::json{{"category", "schedule"},
                              {"severity", c.severity},
                              {"title", c.title},
                              {"body", run.message},
                              {"context", {{"scheduleId", c.schedule_id}, {"runId", run.id}}}}));
  }
  auto store = locked([](Store& s) { return s; });
  // Four recorded runs pushed out the four oldest, run-old-199 down to run-old-196.
  EXPECT_EQ(store.schedule_runs.back().id, "run-old-195");
  // The run of sch-gone is at index 0, so index 1 is the last run of sch-r; recording sch-gone
  // must not have changed that summary.
  EXPECT_EQ(store.schedules[0].last_run->message, "m-" + store.schedule_runs[1].id);
}

TEST_F(SchedulerTest, RunsOfOneScheduleMayOverlap) {
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The captures live in the function object stored in script_fn, and the coroutine reads them
  // from there. It must not be replaced while a run is in flight.
  host->script_fn = [in_flight, release](std::vector<std::string>,
                                         std::string) -> Task<scheduler::TargetResults> {
    ++*in_flight;
    // Polls for release, but for no more than 3000 steps of 10 ms, about 30 seconds, so a test
    // that fails early does not leave the job waiting forever.
    for (int i = 0; i < 3000 && !release->load(); ++i) co_await util::sleep_for(10ms);
    co_return scheduler::TargetResults{{"srv", true, "ok"}};
  };
  host->set_now(when("2026-12-15T10:00:00Z"));
  locked([](Store& s) {
    s.schedules = {schedule("sch-x", "server-command", every(1), "2026-12-15T10:00:00+00:00")};
    return 0;
  });
  EXPECT_EQ(tick(), 1u);
  // The first tick moved the one-minute schedule on to 10:01, so it is due again exactly now,
  // while the first run is still waiting.
  host->set_now(when("2026-12-15T10:01:00Z"));
  EXPECT_EQ(tick(), 1u);
  for (int i = 0; i < 500 && in_flight->load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(in_flight->load(), 2);
  // A run enters the store when it finishes, so two runs in flight leave the list empty.
  EXPECT_EQ(locked([](Store& s) { return s.schedule_runs.size(); }), 0u);
  release->store(true);
  ASSERT_TRUE(wait_runs(2));
}

TEST_F(SchedulerTest, DetachedRunKeepsItsHostAlive) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  host->script_fn = [release](std::vector<std::string>, std::string) -> Task<scheduler::TargetResults> {
    for (int i = 0; i < 3000 && !release->load(); ++i) co_await util::sleep_for(10ms);
    co_return scheduler::TargetResults{{"srv", true, "ok"}};
  };
  host->set_now(when("2026-12-15T10:00:00Z"));
  locked([](Store& s) {
    s.schedules = {schedule("sch-k", "server-command", every(5), "2026-12-15T10:00:00+00:00")};
    return 0;
  });
  EXPECT_EQ(tick(), 1u);
  // Observes the host without owning it, to tell when the last owner lets go.
  std::weak_ptr<TestHost> weak = host;
  // Drops the fixture's own reference. From here on the detached run is what keeps the host alive,
  // and locked() and tick() can no longer be used because they go through host.
  host.reset();
  EXPECT_FALSE(weak.expired());
  release->store(true);
  bool emitted = false;
  for (int i = 0; i < 1000 && !emitted; ++i) {
    {
      // Progress is watched through the call log, which the fixture still owns, since the store
      // went out of reach together with host.
      std::lock_guard l(seen->m);
      emitted = !seen->events.empty();
    }
    if (!emitted) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(emitted);
  EXPECT_EQ(seen->events[0]["payload"]["ok"], true);
  // The event is emitted before the run has let go of its Services, so the host may live slightly
  // longer and its end is polled for.
  for (int i = 0; i < 500 && !weak.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(weak.expired());
}

TEST_F(SchedulerTest, TheTickTaskRunsDueJobsByItself) {
  host->set_now(when("2026-12-15T10:00:00Z"));
  locked([](Store& s) {
    s.schedules = {schedule("sch-t", "server-command", every(5), "2026-12-15T10:00:00+00:00")};
    return 0;
  });
  scheduler::Limits limits;
  // A short tick keeps the test quick. It does not affect what is due, since that is judged by the
  // host's clock, which moves only through set_now.
  limits.tick = 20ms;
  scheduler::spawn(host->services(), limits);
  ASSERT_TRUE(wait_runs(1));
  // Moves the clock to the second due instant after the first run is recorded, so each of the two
  // runs belongs to a different period.
  host->set_now(when("2026-12-15T10:05:00Z"));
  ASSERT_TRUE(wait_runs(2));
  EXPECT_EQ(locked([](Store& s) { return *s.schedules[0].next_run_at; }), "2026-12-15T10:10:00+00:00");
}

// The run limit abandons a job whose server has stopped answering: the run is recorded as timed
// out, never as a success, and its SSH connection is dropped.
TEST_F(SchedulerTest, RunLimitAbandonsAFrozenServerAndDropsTheConnection) {
  testsupport::SshdFixture sshd;
  testsupport::TempDir pins("pins");
  const int port = sshd.port();
  // Counts established connections whose remote port is the fixture's. On one machine both ends of
  // a connection are listed, and filtering on the destination port leaves the client's end, so one
  // session counts as 1.
  auto connections = [port] {
    return testsupport::shell_output("ss -Htn state established '( dport = :" + std::to_string(port) +
                                     " )' | wc -l");
  };
  // Holds sshd by reference, so the fixture must outlive the job. The path of the pin file is kept
  // by value.
  host->script_fn = [&sshd, pin = pins.path() / "known-hosts.json"](
                        std::vector<std::string>, std::string script) -> Task<scheduler::TargetResults> {
    ssh::SshTarget t(sshd.host(), static_cast<std::uint16_t>(sshd.port()), testsupport::SshdFixture::kUser,
                     "password", testsupport::SshdFixture::kPassword);
    auto r = co_await ssh::exec(t, script, pin, {});
    // A failed connection or command becomes a failed target carrying the error text, while a
    // remote command that ran is judged by its exit status.
    co_return scheduler::TargetResults{{"srv", r && r->exit_status == 0u, r ? r->output : r.error().message}};
  };
  models::Schedule s = schedule("sch-slow", "server-command", every(5), {});
  // The command sleeps for 120 seconds, longer than the 60 the test waits, so a result in time has
  // to come from the run limit and not from the command ending.
  s.script = "echo started; sleep 120";
  scheduler::Limits limits;
  limits.run_limit = 3s;
  std::promise<models::ScheduleRun> done;
  auto result = done.get_future();
  // Spawned rather than run with run_sync, because the test thread has to freeze the server while
  // the job is under way. The promise hands the finished run back.
  util::asio::co_spawn(
      rt.executor(), scheduler::execute_with_timeout(host->services(), s, limits),
      [&done](std::exception_ptr, models::ScheduleRun run) { done.set_value(std::move(run)); });
  // Waits for the connection to be established first, so that the freeze hits a live session and
  // not an attempt to connect.
  for (int i = 0; i < 500 && std::stoi(connections()) == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(std::stoi(connections()), 1);
  sshd.freeze_sessions();
  ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
  auto run = result.get();
  // The message is fixed text: it says 10 minutes although the limit in this test is three
  // seconds.
  EXPECT_EQ(run.message, "timed out after 10 minutes");
  EXPECT_FALSE(run.ok);
  EXPECT_FALSE(run.missed);
  EXPECT_TRUE(run.results.empty());
  // The run may be reported before the socket is fully closed, so the count is polled down to zero
  // before it is checked.
  for (int i = 0; i < 500 && std::stoi(connections()) != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(std::stoi(connections()), 0);
  sshd.thaw_sessions();
}

}  // namespace
