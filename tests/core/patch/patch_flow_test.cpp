// Scans, the watcher's passes and apply runs over real SSH: an sshd on 127.0.0.1 whose sessions
// see only a folder of stand-in package managers printing their documented output formats with
// their real exit codes (dnf's 100, pacman's 1 for an empty list). Nothing on this machine is
// upgraded.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "known_hosts/known_hosts.hpp"
#include "patch/watcher.hpp"
#include "support/call_log.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using util::Task;

using Seen = testsupport::CallLog;

// The stand-ins patching reaches here: a store and lock of its own, the sshd as every server's
// target, the call log for events and log entries, and a clock the test may set. Its Services
// share its ownership, so a scan still running holds it as it held the host before.
class TestHost : public std::enable_shared_from_this<TestHost> {
 public:
  TestHost(util::Runtime& rt, const testsupport::SshdFixture& sshd, fs::path dir, std::shared_ptr<Seen> seen)
      : sshd_(sshd),
        seen_(std::move(seen)),
        services_{
            rt.executor(),
            lock_,
            store_,
            [this](const Store& s, std::string_view id) { return ssh_target(s, id); },
            [this](std::string_view event, const nlohmann::json& payload) { seen_->emit(event, payload); },
            [this](std::string_view category, std::string_view severity, std::string title, std::string body,
                   nlohmann::json context) {
              seen_->log(category, severity, std::move(title), std::move(body), std::move(context));
            },
            [this] { return now(); }} {
    store_->path = dir / "brevane-store.json";
  }
  std::shared_ptr<patch::Services> services() { return {shared_from_this(), &services_}; }
  util::AsyncMutex& store_lock() { return lock_; }
  Store& store() { return *store_; }
  void set_now(patch::Clock::time_point t) {
    std::lock_guard l(m_);
    now_ = t;
  }
  std::atomic<int> resolved_under_lock{0};

 private:
  util::Result<std::pair<ssh::SshTarget, std::string>> ssh_target(const Store& s, std::string_view id) {
    // The production resolver reads the keychain here, which must not hold up the store's users.
    if (!lock_.try_lock()) resolved_under_lock.fetch_add(1);
    for (const auto& server : s.servers)
      if (server.id == id) {
        if (server.host == "unreachable") return util::fail("server has no SSH access method");
        return std::pair{
            ssh::SshTarget(sshd_.host(), static_cast<std::uint16_t>(sshd_.port()),
                           testsupport::SshdFixture::kUser, "password", testsupport::SshdFixture::kPassword),
            server.name};
      }
    return util::fail("server not found");
  }
  patch::Clock::time_point now() {
    std::lock_guard l(m_);
    return now_ ? *now_ : patch::Clock::now();
  }

  const testsupport::SshdFixture& sshd_;
  std::shared_ptr<Seen> seen_;
  util::AsyncMutex lock_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  std::mutex m_;
  std::optional<patch::Clock::time_point> now_;
  patch::Services services_;
};

models::Server server(std::string id, std::string os = "linux", std::optional<std::uint32_t> hours = {}) {
  models::Server s;
  s.id = std::move(id);
  s.name = "box " + s.id;
  s.host = "127.0.0.1";
  s.os = std::move(os);
  s.patch_interval_hours = hours;
  return s;
}

const char* const kAptListing =
    "Listing... Done\n"
    "openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [upgradable from: 3.0.2-0ubuntu1.14]\n"
    "curl/jammy-updates 7.81.0-1ubuntu1.16 amd64 [upgradable from: 7.81.0-1ubuntu1.15]\n"
    "vim/jammy-updates 2:8.2.3995-1ubuntu2.15 amd64 [upgradable from: 2:8.2.3995-1ubuntu2.13]\n";

// apt's listing as a German locale prints it: the header and the "[upgradable from:" mark translated.
const char* const kAptListingGerman =
    "Auflistung\u2026 Fertig\n"
    "openssl/jammy-updates,jammy-security 3.0.2-0ubuntu1.15 amd64 [aktualisierbar von: 3.0.2-0ubuntu1.14]\n"
    "curl/jammy-updates 7.81.0-1ubuntu1.16 amd64 [aktualisierbar von: 7.81.0-1ubuntu1.15]\n";

struct PatchFlow : ::testing::Test {
  testsupport::TempDir dir{"patch"};
  fs::path bin = dir.path() / "bin";
  fs::path state = dir.path() / "state";
  testsupport::SshdFixture sshd;
  util::Runtime rt{2};
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>(rt, sshd, dir.path(), seen);
  patch::Limits limits;

  // `session_env` adds variables to every session's environment, as a server's own sshd and PAM set
  // them (its locale from /etc/default/locale, for one).
  explicit PatchFlow(const std::string& session_env = {})
      : sshd("SetEnv PATH=" + bin.string() + (session_env.empty() ? "" : " " + session_env) + "\n") {
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(bin);
    fs::create_directories(state);
    ::chmod(bin.c_str(), 0755);
    ::chmod(state.c_str(), 0777);
    known_hosts::init(nullptr, dir.path());
  }
  ~PatchFlow() override { rt.stop(); }

  // Replaces the stand-in programs with these (name -> shell body after the #! line).
  void programs(const std::map<std::string, std::string>& scripts) {
    for (auto& e : fs::directory_iterator(bin)) fs::remove(e.path());
    for (const auto& [name, body] : scripts) {
      testsupport::write_file(bin / name, "#!/bin/sh\n" + body + "\n");
      ::chmod((bin / name).c_str(), 0755);
    }
  }
  // A listing printed by a here-document, then the exit status.
  static std::string prints(const std::string& text, int rc = 0) {
    return "/bin/cat <<'EOF'\n" + text + "EOF\nexit " + std::to_string(rc);
  }
  std::string apt_get(int update_rc = 0, int upgrade_rc = 0,
                      const std::string& upgrade_out = "Setting up openssl") {
    return fmt::format(
        "case \"$*\" in\n"
        "  'update -qq') exit {0} ;;\n"
        "  '-s upgrade') echo 'Inst openssl [3.0.2-0ubuntu1.14]'; exit 0 ;;\n"
        "  '-y upgrade') echo '{2}'; : > {3}/upgraded; exit {1} ;;\n"
        "esac\nexit 64",
        update_rc, upgrade_rc, upgrade_out, state.string());
  }
  // apt shows one update fewer once an upgrade ran.
  std::string apt() const {
    return fmt::format(
        "if [ -f {}/upgraded ]; then /bin/cat <<'EOF'\nListing... Done\n"
        "vim/jammy-updates 2:8.2.3995-1ubuntu2.15 amd64 [upgradable from: 2:8.2.3995-1ubuntu2.13]\n"
        "EOF\nexit 0; fi\n{}",
        state.string(), prints(kAptListing));
  }
  void add_servers(std::vector<models::Server> servers) {
    util::run_sync(rt, [](std::shared_ptr<TestHost> h, std::vector<models::Server> v) -> Task<int> {
      auto g = co_await h->store_lock().lock();
      h->store().servers = std::move(v);
      co_return 0;
    }(host, std::move(servers)));
  }
  Store snapshot() {
    return util::run_sync(rt, [](std::shared_ptr<TestHost> h) -> Task<Store> {
      auto g = co_await h->store_lock().lock();
      co_return h->store();
    }(host));
  }
  template <class F>
  void edit(F f) {
    util::run_sync(rt, [](std::shared_ptr<TestHost> h, F f) -> Task<int> {
      auto g = co_await h->store_lock().lock();
      f(h->store());
      co_return 0;
    }(host, std::move(f)));
  }
  util::Result<models::PatchStatus> scan(const std::string& id) {
    return util::run_sync(rt, patch::scan_and_record(host->services(), id, limits));
  }
  util::Result<models::PatchApplyResult> apply(const std::string& id, bool security_only, bool dry_run) {
    return util::run_sync(rt,
                          patch::apply_and_record(host->services(), id, {security_only, dry_run}, limits));
  }
  std::size_t events_named(const std::string& name) { return seen->events_named(name); }
};

TEST_F(PatchFlow, ScanOutcomeByPackageManager) {
  add_servers({server("srv-l"), server("srv-w", "windows"), server("srv-W", "Windows")});
  struct Case {
    const char* label;
    std::map<std::string, std::string> programs;
    const char* server;
    const char* pm;
    std::size_t updates;
    std::size_t security;
    bool reboot;
    std::optional<std::string> error;
    std::optional<std::string> warning = std::nullopt;
  } cases[] = {
      {"apt", {{"apt-get", apt_get()}, {"apt", apt()}}, "srv-l", "apt", 3, 1, false, std::nullopt},
      // Lists that could not be refreshed (always so for a user without root) still show their
      // updates as a successful scan, with the reason beside them.
      {"apt stale",
       {{"apt-get", apt_get(100)}, {"apt", apt()}},
       "srv-l",
       "apt",
       3,
       1,
       false,
       std::nullopt,
       "apt-get update failed: the package lists could not be refreshed, so the updates shown may be out of "
       "date"},
      {"dnf",
       {{"dnf",
         "case \"$*\" in\n"
         "  '-q check-update') " +
             prints("\nopenssl-libs.x86_64  1:3.0.7-25.el9  baseos\n"
                    "very-long-package-name.noarch\n   1.2-3.el9   appstream\n"
                    "Obsoleting Packages\nold.x86_64 1 baseos\n",
                    100) +
             " ;;\n"
             "  '-q updateinfo list security') " +
             prints("RHSA-2024:1 Important/Sec. openssl-libs-1:3.0.7-27.el9.x86_64\n") +
             " ;;\n"
             "esac\nexit 64"},
        {"needs-restarting", "exit 1"}},
       "srv-l",
       "dnf",
       2,
       1,
       true,
       std::nullopt},
      {"dnf none pending", {{"dnf", "exit 0"}}, "srv-l", "dnf", 0, 0, false, std::nullopt},
      // Listings the parsers cannot read say nothing about the updates: the scan has no answer.
      {"apt translated",
       {{"apt-get", apt_get()}, {"apt", prints(kAptListingGerman)}},
       "srv-l",
       "unknown",
       0,
       0,
       false,
       "apt list output was not recognised, so the pending updates are unknown: " +
           std::string(kAptListingGerman).substr(0, std::string(kAptListingGerman).size() - 1)},
      {"dnf pending without a table",
       {{"dnf",
         "case \"$*\" in\n  '-q check-update') echo 'Aktualisierungen verf\u00fcgbar'; exit 100 ;;\n"
         "esac\nexit 0"}},
       "srv-l",
       "unknown",
       0,
       0,
       false,
       "dnf list output was not recognised, so the pending updates are unknown: Aktualisierungen "
       "verf\u00fcgbar"},
      {"pacman warning only",
       {{"pacman", "echo 'warning: database file for core does not exist'"}},
       "srv-l",
       "unknown",
       0,
       0,
       false,
       "pacman list output was not recognised, so the pending updates are unknown: warning: database file "
       "for "
       "core does not exist"},
      {"dnf broken",
       {{"dnf", "echo 'Error: Failed to download metadata'; exit 1"}},
       "srv-l",
       "unknown",
       0,
       0,
       false,
       "dnf check-update failed (exit Some(1)): Error: Failed to download metadata"},
      // yum ranks after dnf: found only where dnf is absent.
      {"yum", {{"yum", "exit 0"}, {"zypper", "exit 0"}}, "srv-l", "yum", 0, 0, false, std::nullopt},
      {"zypper",
       {{"zypper", prints("S | Repository | Name | Current Version | Available Version | Arch\n"
                          "v | Main Update | curl | 8.0.1-1.1 | 8.0.1-1.2 | x86_64\n")}},
       "srv-l",
       "zypper",
       1,
       0,
       false,
       std::nullopt},
      {"apk",
       {{"apk", prints("busybox-1.36.1-r15 < 1.36.1-r19\n")}},
       "srv-l",
       "apk",
       1,
       0,
       false,
       std::nullopt},
      {"pacman empty", {{"pacman", "exit 1"}}, "srv-l", "pacman", 0, 0, false, std::nullopt},
      {"pacman failing",
       {{"pacman", "echo 'error: failed to init transaction' >&2; exit 1"}},
       "srv-l",
       "unknown",
       0,
       0,
       false,
       "pacman list command failed (exit Some(1)): error: failed to init transaction"},
      {"brew",
       {{"brew", prints("curl (8.4.0, 8.5.0) < 8.6.0\n", 1)}},
       "srv-l",
       "brew",
       1,
       0,
       false,
       std::nullopt},
      {"winget",
       {{"winget",
         "[ \"$1\" = --version ] && { echo v1.6; exit 0; }\n" +
             prints("Name  Id  Version  Available  Source\n-----\nGit  Git.Git  2.42.0  2.43.0  winget\n"
                    "1 upgrades available.\n",
                    0)}},
       "srv-w",
       "winget",
       1,
       0,
       false,
       std::nullopt},
      // A table whose header winget printed in another language: no column is known.
      {"winget translated",
       {{"winget", "[ \"$1\" = --version ] && { echo v1.6; exit 0; }\n" +
                       prints("Name  ID  Version  Verf\u00fcgbar  Quelle\n-----\nGit  Git.Git  2.42.0  "
                              "2.43.0  winget\n")}},
       "srv-w",
       "unknown",
       0,
       0,
       false,
       "winget list output was not recognised, so the pending updates are unknown: Name  ID  Version  "
       "Verf\u00fcgbar  Quelle\n-----\nGit  Git.Git  2.42.0  2.43.0  winget"},
      {"winget missing",
       {{"apt-get", apt_get()}},
       "srv-w",
       "unknown",
       0,
       0,
       false,
       "no supported package manager found (winget is not available)"},
      // Only the exact text "windows" selects winget.
      {"capital Windows",
       {{"winget", "exit 0"}},
       "srv-W",
       "unknown",
       0,
       0,
       false,
       "no supported package manager found"},
      {"nothing", {}, "srv-l", "unknown", 0, 0, false, "no supported package manager found"},
  };
  for (const auto& c : cases) {
    programs(c.programs);
    auto status = scan(c.server);
    ASSERT_TRUE(status) << c.label << ": " << status.error().message;
    EXPECT_EQ(status->pm, c.pm) << c.label;
    EXPECT_EQ(status->updates.size(), c.updates) << c.label;
    std::size_t security = 0;
    for (auto& u : status->updates) security += u.security;
    EXPECT_EQ(security, c.security) << c.label;
    EXPECT_EQ(status->reboot_required, c.reboot) << c.label;
    EXPECT_EQ(status->error, c.error) << c.label;
    EXPECT_EQ(status->warning, c.warning) << c.label;
    // Stored as the server's one status and sent to the page as it is.
    const Store store = snapshot();
    std::size_t stored = 0;
    for (const auto& st : store.patch_statuses)
      if (st.server_id == c.server) stored += st == *status;
    EXPECT_EQ(stored, 1u) << c.label;
    std::lock_guard l(seen->m);
    EXPECT_EQ(seen->events.back()["name"], "patch://status");
    EXPECT_EQ(seen->events.back()["payload"], rec::to_value(*status)) << c.label;
  }
  // The stale-list warning also went to the event log.
  std::lock_guard l(seen->m);
  std::size_t stale = 0;
  for (auto& e : seen->logs)
    stale += e["title"] == "Package lists not refreshed on \"box srv-l\"" && e["severity"] == "warn";
  EXPECT_EQ(stale, 1u);
}

// A server whose sessions get a German locale from its own sshd: the listings are still read in the
// C locale, whose texts the parsers know.
struct PatchFlowGermanServer : PatchFlow {
  PatchFlowGermanServer() : PatchFlow("LANG=de_DE.UTF-8 LC_MESSAGES=de_DE.UTF-8") {}
};

TEST_F(PatchFlowGermanServer, ScanReadsTheListingInTheCLocale) {
  add_servers({server("srv-l")});
  // apt translates its listing by the session's locale, as the real one does.
  programs({{"apt-get", apt_get()},
            {"apt", "case \"${LC_ALL:-${LC_MESSAGES:-$LANG}}\" in\n  de*) " + prints(kAptListingGerman) +
                        " ;;\nesac\n" + prints(kAptListing)}});
  auto status = scan("srv-l");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->error, std::nullopt);
  EXPECT_EQ(status->pm, "apt");
  ASSERT_EQ(status->updates.size(), 3u);
  EXPECT_EQ(status->updates[0],
            (models::PatchUpdate{"openssl", "3.0.2-0ubuntu1.14", "3.0.2-0ubuntu1.15", true}));
}

// A scan and an apply resolve the server's target (its secret read from the keychain) with the store
// lock released: the page's polls and every other command need that lock meanwhile.
TEST_F(PatchFlow, ResolvesTheTargetWithTheStoreLockFree) {
  add_servers({server("srv-l")});
  programs({{"apt-get", apt_get()}, {"apt", apt()}});
  ASSERT_TRUE(scan("srv-l"));
  ASSERT_TRUE(apply("srv-l", false, true));
  EXPECT_EQ(host->resolved_under_lock.load(), 0);
}

TEST_F(PatchFlow, NotifiesOnlyWhenTheUpdatesGrow) {
  add_servers({server("srv-1")});
  // `refresh_rc` is the exit status of apt-get update: 100 leaves the lists stale.
  auto listing = [&](int count, int refresh_rc = 0) {
    std::string text = "Listing... Done\n";
    for (int i = 0; i < count; ++i)
      text += fmt::format("pkg{}/stable{} 1.{} amd64 [upgradable from: 1.0]\n", i, i == 0 ? "-security" : "",
                          i + 1);
    programs({{"apt-get", apt_get(refresh_rc)}, {"apt", prints(text)}});
  };
  auto notes = [&] { return snapshot().notifications.size(); };
  listing(3);
  ASSERT_TRUE(scan("srv-1"));
  ASSERT_EQ(notes(), 1u);
  const auto n = snapshot().notifications.front();
  EXPECT_EQ(n.kind, "patch");
  EXPECT_EQ(n.title, "Updates available on \"box srv-1\"");
  EXPECT_EQ(n.body, "3 updates (1 security)");
  EXPECT_EQ(n.severity, "warn");
  {
    std::lock_guard l(seen->m);
    ASSERT_EQ(seen->logs.size(), 1u);
    EXPECT_EQ(seen->logs[0]["context"], (nlohmann::json{{"serverId", "srv-1"}, {"updateCount", 3}}));
  }
  ASSERT_TRUE(scan("srv-1"));  // the same three
  EXPECT_EQ(notes(), 1u);
  listing(4);
  ASSERT_TRUE(scan("srv-1"));
  EXPECT_EQ(notes(), 2u);
  EXPECT_EQ(snapshot().notifications.front().body, "4 updates (1 security)");
  // Lists that could not be refreshed are no failure: growth after such a scan is announced too.
  listing(5, 100);
  ASSERT_TRUE(scan("srv-1"));
  EXPECT_EQ(notes(), 3u);
  listing(6, 100);
  auto stale = scan("srv-1");
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->warning);
  EXPECT_EQ(notes(), 4u);
  EXPECT_EQ(snapshot().notifications.front().body, "6 updates (1 security)");
  programs({});
  auto failed = scan("srv-1");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, "no supported package manager found");
  EXPECT_EQ(notes(), 4u);
  listing(8);  // after a failed scan nothing is announced, whatever it finds
  ASSERT_TRUE(scan("srv-1"));
  EXPECT_EQ(notes(), 4u);
  EXPECT_EQ(events_named("patch://status"), 7u);
  // An unknown server is an error, and nothing is stored or sent.
  EXPECT_EQ(scan("srv-none").error().message, "server not found");
  EXPECT_EQ(events_named("patch://status"), 7u);
}

TEST_F(PatchFlow, WatcherPassPrunesAndScansOnlyDueServers) {
  programs({{"pacman", "exit 1"}});
  const auto now = util::parse_rfc3339("2026-12-15T10:00:00Z").value();
  host->set_now(now);
  add_servers({server("srv-new", "linux", 24), server("srv-off", "linux", 0), server("srv-none"),
               server("srv-fresh", "linux", 24), server("srv-old", "linux", 24),
               server("srv-garbled", "linux", 1)});
  edit([](Store& s) {
    auto st = [](std::string id, std::string at) {
      models::PatchStatus p;
      p.server_id = std::move(id);
      p.pm = "pacman";
      p.scanned_at = std::move(at);
      return p;
    };
    s.patch_statuses = {st("srv-fresh", "2026-12-14T10:00:01+00:00"),
                        st("srv-old", "2026-12-14T10:00:00+00:00"), st("srv-garbled", "last tuesday"),
                        st("srv-removed", "2026-12-15T09:00:00+00:00")};
  });
  auto scanned = util::run_sync(rt, patch::tick(host->services(), limits));
  EXPECT_EQ(scanned, (std::vector<std::string>{"srv-new", "srv-old", "srv-garbled"}));
  const Store store = snapshot();
  for (const auto& st : store.patch_statuses) EXPECT_NE(st.server_id, "srv-removed");
  EXPECT_EQ(store.patch_statuses.size(), 4u);
  // Just scanned: nothing is due in the next pass; a day later the daily ones are.
  EXPECT_TRUE(util::run_sync(rt, patch::tick(host->services(), limits)).empty());
  host->set_now(now + 24h);
  EXPECT_EQ(util::run_sync(rt, patch::tick(host->services(), limits)),
            (std::vector<std::string>{"srv-new", "srv-fresh", "srv-old", "srv-garbled"}));
}

TEST_F(PatchFlow, ApplyRecordsAnnouncesAndRescans) {
  add_servers({server("srv-a")});
  programs({{"apt-get", apt_get()}, {"apt", apt()}});
  ASSERT_TRUE(scan("srv-a"));
  ASSERT_EQ(snapshot().patch_statuses[0].updates.size(), 3u);
  auto full = apply("srv-a", false, false);
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_TRUE(full->ok);
  EXPECT_EQ(full->exit_code, 0);
  EXPECT_EQ(full->output, "Setting up openssl");
  EXPECT_EQ(full->id.rfind("patch-", 0), 0u);
  Store store = snapshot();
  EXPECT_EQ(store.patch_history.front(), *full);
  EXPECT_EQ(store.notifications.front().title, "Patches applied on \"box srv-a\"");
  EXPECT_EQ(store.notifications.front().body, "Full update finished");
  EXPECT_EQ(store.notifications.front().severity, "info");
  // The rescan after a real upgrade replaced the status with what is left.
  EXPECT_EQ(store.patch_statuses[0].updates.size(), 1u);
  EXPECT_EQ(events_named("patch://status"), 2u);
  {
    std::lock_guard l(seen->m);
    bool logged = false;
    for (auto& e : seen->logs)
      logged |=
          e["title"] == "Patches applied on \"box srv-a\"" &&
          e["context"] == nlohmann::json{{"serverId", "srv-a"}, {"dryRun", false}, {"securityOnly", false}};
    EXPECT_TRUE(logged);
  }

  // A dry run succeeds without a rescan.
  auto dry = apply("srv-a", false, true);
  ASSERT_TRUE(dry);
  EXPECT_TRUE(dry->ok && dry->dry_run);
  EXPECT_EQ(dry->output, "Inst openssl [3.0.2-0ubuntu1.14]");
  EXPECT_EQ(snapshot().notifications.front().body, "Dry run finished");
  EXPECT_EQ(events_named("patch://status"), 2u);

  // A failing upgrade keeps its status and the tail of a long output; no rescan follows.
  const std::string long_line(5000, 'y');
  programs({{"apt-get", apt_get(0, 100, long_line)}, {"apt", apt()}});
  auto failed = apply("srv-a", false, false);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->exit_code, 100);
  EXPECT_EQ(failed->output, "…" + std::string(4000, 'y'));
  store = snapshot();
  EXPECT_EQ(store.notifications.front().title, "Patch apply failed on \"box srv-a\"");
  EXPECT_EQ(store.notifications.front().body, "Full update failed — …" + std::string(200, 'y'));
  EXPECT_EQ(store.notifications.front().severity, "error");
  EXPECT_EQ(store.patch_history.size(), 3u);
  EXPECT_EQ(store.patch_history.front().id, failed->id);
  EXPECT_EQ(events_named("patch://status"), 2u);
}

TEST_F(PatchFlow, ApplyRefusalsRecordNothing) {
  add_servers({server("srv-a")});
  struct Case {
    std::map<std::string, std::string> programs;
    bool security;
    const char* message;
  } cases[] = {
      {{{"apt-get", "exit 0"}}, true, "security-only apply needs unattended-upgrades installed"},
      {{{"pacman", "exit 0"}}, true, "security-only apply is not supported by pacman"},
      {{{"zypper", "exit 0"}}, true, "security-only apply is not supported by zypper"},
      {{}, false, "no supported package manager found"},
  };
  for (const auto& c : cases) {
    programs(c.programs);
    auto r = apply("srv-a", c.security, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(apply("srv-missing", false, false).error().message, "server not found");
  const Store store = snapshot();
  EXPECT_TRUE(store.patch_history.empty());
  EXPECT_TRUE(store.notifications.empty());
  // With unattended-upgrades present the security run goes ahead.
  programs({{"apt-get", "exit 0"}, {"unattended-upgrade", "echo \"$*\"; exit 0"}});
  auto sec = apply("srv-a", true, true);
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->output, "--dry-run -v");
  EXPECT_EQ(snapshot().notifications.front().body, "Dry run finished");
}

// A server that stops answering in the middle of a scan or an apply: both end at their limit with
// the time-out text, stored and announced like any other outcome.
TEST_F(PatchFlow, FrozenServerEndsAtTheLimits) {
  add_servers({server("srv-f")});
  programs({{"apt-get", apt_get()}, {"apt", "echo listing; /bin/sleep 60"}, {"dnf", "/bin/sleep 60"}});
  limits.scan = 3s;
  limits.apply = 3s;
  // Whatever fails below, the sessions are thawed before the fixture goes, so a failure shows as
  // this test's message instead of a teardown that waits on frozen processes.
  struct Thaw {
    testsupport::SshdFixture& sshd;
    ~Thaw() { sshd.thaw_sessions(); }
  } thaw{sshd};
  // The promises are shared with the completions, which may run after a failed assertion left.
  auto done = std::make_shared<std::promise<util::Result<models::PatchStatus>>>();
  auto f = done->get_future();
  util::asio::co_spawn(
      rt.executor(), patch::scan_and_record(host->services(), "srv-f", limits),
      [done](std::exception_ptr, util::Result<models::PatchStatus> r) { done->set_value(std::move(r)); });
  // The listing is under way once its sleep runs; on a loaded machine that can take a while.
  const auto started_by = std::chrono::steady_clock::now() + 60s;
  while (testsupport::run_shell("pgrep -u bvtest -f 'sleep 60' >/dev/null") != 0 &&
         std::chrono::steady_clock::now() < started_by)
    std::this_thread::sleep_for(20ms);
  sshd.freeze_sessions();
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  auto status = f.get();
  sshd.thaw_sessions();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->error, "scan timed out after 120s");
  EXPECT_EQ(status->pm, "unknown");
  EXPECT_EQ(events_named("patch://status"), 1u);

  programs({{"dnf", "/bin/sleep 60"}});
  auto applied_p = std::make_shared<std::promise<util::Result<models::PatchApplyResult>>>();
  auto applied_f = applied_p->get_future();
  util::asio::co_spawn(rt.executor(),
                       patch::apply_and_record(host->services(), "srv-f", {false, false}, limits),
                       [applied_p](std::exception_ptr, util::Result<models::PatchApplyResult> r) {
                         applied_p->set_value(std::move(r));
                       });
  ASSERT_EQ(applied_f.wait_for(60s), std::future_status::ready) << "the apply did not end at its limit";
  auto applied = applied_f.get();
  ASSERT_TRUE(applied);
  EXPECT_FALSE(applied->ok);
  EXPECT_FALSE(applied->exit_code);
  EXPECT_EQ(applied->output, "apply timed out after 20 minutes");
  EXPECT_EQ(snapshot().patch_history.size(), 1u);
}

}  // namespace
