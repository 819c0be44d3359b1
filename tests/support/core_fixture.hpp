#pragma once
// A running core on a temporary data directory, driven through invoke, with the real vault.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "lib/core_host.hpp"
#include "lib/prepared_answer.hpp"
#include "sign_in/remembered.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace core_test {

using nlohmann::json;

inline const std::string kAdminPassword = "correct horse 1";

// The real services, but no maker's service: registering a user starts no organisation sync
// towards the internet. Tests of the sync point it at their stand-in.
inline util::Endpoints offline_endpoints() {
  util::Endpoints e = util::Endpoints::production();
  e.maker_service.clear();
  return e;
}

// The suites that start a core sign in at a test run's low Argon2id cost (tests/CMakeLists.txt).
// A test whose check depends on the hashing taking its real time (checks that overlap) calls this
// before it starts its core.
inline void use_real_password_cost() { ::unsetenv("BREVANE_TEST_PASSWORD_COST"); }

// ok() and err() over the call(name, args) of anything that answers commands: the value of a call
// that must succeed, the message of one that must fail.
template <class Self>
struct Checked {
  json ok(const std::string& name, json args = json::object()) {
    auto r = static_cast<Self&>(*this).call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : json();
  }
  std::string err(const std::string& name, json args = json::object()) {
    auto r = static_cast<Self&>(*this).call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " unexpectedly answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error().message;
  }
};

// `App` is what the core emits to: the recorder in tests, a counter in benchmarks that move
// hundreds of megabytes of terminal output.
template <class App>
struct BasicCore : Checked<BasicCore<App>> {
  using Checked<BasicCore<App>>::ok;
  using Checked<BasicCore<App>>::err;

  testsupport::TempDir dir;
  App app;
  std::unique_ptr<lib::CoreHost> core;
  // The outbound services the core talks to; tests point them at loopback stand-ins.
  util::Endpoints endpoints = offline_endpoints();
  // Support sessions' time limits; tests shorten them and restart.
  support::Limits support_limits;
  // The local docker program: tests put a stand-in first on its search path and restart.
  platform::DockerSettings docker;
  // Where servers' SSH secrets are read from: empty for the keychain; tests hold its answers and
  // restart.
  std::function<util::Result<std::string>(std::string_view)> server_secrets;

  BasicCore() {
    // The remembered sign-in is one vault entry per machine; start every test without one.
    (void)sign_in::KeychainSessionPersistence::clear_remembered();
    start();
  }
  ~BasicCore() {
    settle();
    core.reset();
  }
  // Event-log writes are detached tasks on the shared blocking pool, and stopping the core does not
  // wait for them: let the log stop growing before the core goes away.
  void settle() const {
    std::size_t last = log_text().size();
    for (int quiet = 0, i = 0; quiet < 4 && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const std::size_t now = log_text().size();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
  }
  void start() {
    lib::StartOptions o;
    o.data_dir = dir.path().string();
    o.endpoints = endpoints;
    o.support_limits = support_limits;
    o.docker = docker;
    o.server_secrets = server_secrets;
    core = std::move(lib::start_core(app, o).value());
  }
  void restart() {
    settle();
    core.reset();
    start();
  }
  util::Result<json> call(const std::string& name, json args = json::object()) {
    std::promise<util::Result<json>> p;
    auto f = p.get_future();
    core->invoke(name, std::move(args), [&p](util::Result<json> r) {
      if (r) *r = lib::answer_value(std::move(*r));
      p.set_value(std::move(r));
    });
    return f.get();
  }
  // Starts a call and returns at once; the answer arrives in the future.
  std::future<util::Result<json>> call_async(const std::string& name, json args = json::object()) {
    auto p = std::make_shared<std::promise<util::Result<json>>>();
    auto f = p->get_future();
    core->invoke(name, std::move(args), [p](util::Result<json> r) { p->set_value(std::move(r)); });
    return f;
  }
  std::filesystem::path store_path() const { return dir.path() / "brevane-store.json"; }
  json store_file() const { return json::parse(testsupport::read_file(store_path())); }
  std::string store_text() const { return testsupport::read_file(store_path()); }
  // Every event-log line written so far.
  std::string log_text() const {
    std::string all;
    if (!std::filesystem::exists(dir.path() / "logs")) return all;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "logs"))
      if (e.is_regular_file()) all += testsupport::read_file(e.path());
    return all;
  }
  // The log is written by detached tasks: poll until the text shows up.
  bool log_has(const std::string& needle, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    for (int i = 0; i < limit.count() / 20; ++i) {
      if (log_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  json register_admin(const std::string& username = "admin") {
    return ok("register", {{"input",
                            {{"username", username},
                             {"password", kAdminPassword},
                             {"displayName", "Ada"},
                             {"email", "  Ada@Example.COM "},
                             {"org", {{"name", "Acme Ops"}, {"contactEmail", "ops@acme.test"}}}}}});
  }
  json add_user(const std::string& username, const std::string& password,
                std::optional<std::string> role = {}) {
    json input = {{"username", username}, {"password", password}};
    if (role) input["role"] = *role;
    return ok("add_user", {{"input", input}});
  }
  json login(const std::string& username, const std::string& password) {
    return ok("login", {{"username", username}, {"password", password}});
  }
};

using Core = BasicCore<testsupport::RecordingApp>;

// A keychain that holds every answer until it is released, as one waiting on its unlock prompt
// does; the answers are then the real keychain's. The state is shared with the lookups handed out,
// so a core may outlive this object.
class HeldKeychain {
 public:
  std::function<util::Result<std::string>(std::string_view)> lookup() const {
    return [s = s_](std::string_view key) -> util::Result<std::string> {
      {
        std::unique_lock lk(s->m);
        ++s->asked;
        s->cv.notify_all();
        s->cv.wait(lk, [&] { return s->open; });
      }
      return vault::get_secret(key);
    };
  }
  int asked() const {
    std::lock_guard lk(s_->m);
    return s_->asked;
  }
  // Whether more than `n` lookups have been asked within `limit` (a hang guard).
  bool wait_asked_past(int n, std::chrono::seconds limit) const {
    std::unique_lock lk(s_->m);
    return s_->cv.wait_for(lk, limit, [&] { return s_->asked > n; });
  }
  void hold(bool held) {
    {
      std::lock_guard lk(s_->m);
      s_->open = !held;
    }
    s_->cv.notify_all();
  }
  ~HeldKeychain() { hold(false); }

 private:
  struct State {
    mutable std::mutex m;
    std::condition_variable cv;
    int asked = 0;
    bool open = true;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

inline std::optional<std::string> secret(const std::string& key) {
  auto r = vault::get_secret(key);
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace core_test
