#include "poll/kept.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/sha.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "known_hosts/known_hosts.hpp"
#include "poll/poll.hpp"
#include "ssh/exec.hpp"
#include "util/ids.hpp"
#include "util/shell_quote.hpp"

namespace polling {

using KeptClock = std::chrono::steady_clock;

namespace {

// One server's kept connection. `use` is held by the one thread that drives the session; the
// identity names the target it was opened for. A slot taken out of the map closes its connection
// with its last reference: at once when idle, or when the poll using it ends, so closing never
// waits for a server (a frozen one included).
struct KeptSlot {
  std::mutex use;
  std::string identity;
  std::optional<ssh::SshHandle> handle;
  KeptClock::time_point last_used = KeptClock::now();
};

// The target as far as a kept connection is concerned; the credential enters only as a digest.
std::string kept_identity(const ssh::SshTarget& t) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(t.secret.data()), t.secret.size(), digest.data());
  return fmt::format("{}\n{}\n{}\n{}\n{:02x}", t.host, t.port, t.user, t.kind, fmt::join(digest, ""));
}

}  // namespace

struct KeptConnections::State {
  std::chrono::milliseconds idle;
  std::filesystem::path pins;
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::unordered_map<std::string, std::shared_ptr<KeptSlot>> slots;

  // The server's slot for this identity: a slot kept for another identity is let go.
  std::shared_ptr<KeptSlot> slot_for(const std::string& server_id, const std::string& identity) {
    std::shared_ptr<KeptSlot> gone;
    std::lock_guard lk(mu);
    auto& entry = slots[server_id];
    if (entry && entry->identity != identity) gone = std::exchange(entry, nullptr);
    if (!entry) {
      entry = std::make_shared<KeptSlot>();
      entry->identity = identity;
    }
    return entry;
  }

  std::vector<std::shared_ptr<KeptSlot>> take_all() {
    std::lock_guard lk(mu);
    std::vector<std::shared_ptr<KeptSlot>> out;
    for (auto& [id, slot] : slots) out.push_back(std::move(slot));
    slots.clear();
    return out;
  }

  void sweep() {
    std::unique_lock lk(mu);
    const auto step = std::min<std::chrono::milliseconds>(idle, std::chrono::seconds(30));
    while (!stopping) {
      wake.wait_for(lk, step);
      if (stopping) break;
      std::vector<std::shared_ptr<KeptSlot>> gone;
      const auto now = KeptClock::now();
      for (auto it = slots.begin(); it != slots.end();) {
        std::unique_lock use(it->second->use, std::try_to_lock);
        if (use && (!it->second->handle || now - it->second->last_used >= idle)) {
          use.unlock();
          gone.push_back(std::move(it->second));
          it = slots.erase(it);
        } else {
          ++it;
        }
      }
      lk.unlock();
      gone.clear();
      lk.lock();
    }
  }
};

KeptConnections::KeptConnections(std::chrono::milliseconds idle, std::filesystem::path pins)
    : state_(std::make_shared<State>()) {
  state_->idle = idle;
  state_->pins = pins.empty() ? known_hosts::default_path() : std::move(pins);
  sweeper_ = std::thread([s = state_] { s->sweep(); });
}

KeptConnections::~KeptConnections() {
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  sweeper_.join();
  state_->take_all();
}

void KeptConnections::close(std::string_view server_id) {
  std::vector<std::shared_ptr<KeptSlot>> gone;
  {
    std::lock_guard lk(state_->mu);
    auto it = state_->slots.find(std::string(server_id));
    if (it == state_->slots.end()) return;
    gone.push_back(std::move(it->second));
    state_->slots.erase(it);
  }
}

void KeptConnections::close_all() {
  state_->take_all();
}

std::size_t KeptConnections::kept() const {
  std::lock_guard lk(state_->mu);
  std::size_t n = 0;
  for (const auto& [id, slot] : state_->slots) {
    std::unique_lock use(slot->use, std::try_to_lock);
    n += !use || slot->handle.has_value();
  }
  return n;
}

util::Task<util::Result<models::Metrics>> KeptConnections::read(const ssh::SshTarget& target,
                                                                std::string server_id) {
  if (target.jump) co_return co_await read_metrics(target, std::move(server_id));
  auto t = std::make_shared<ssh::SshTarget>(target.clone());
  auto state = state_;
  auto probe = std::make_shared<std::string>(util::in_c_locale(kProbe));
  auto fn = [t, state, probe, server_id](const util::CancelFlag& cancel) -> util::Result<ssh::ExecResult> {
    const ssh::ConnectLimits limits{};
    const auto& pins = state->pins;
    auto run = [&](const ssh::SshHandle& h) {
      return ssh::exec_on(h, t->host, t->port, *probe, cancel, ssh::kExecOutputCap, kProbeSilence);
    };
    auto slot = state->slot_for(server_id, kept_identity(*t));
    std::unique_lock use(slot->use, std::try_to_lock);
    if (!use) {
      // Another poll of this server drives the kept session: this one reads on its own.
      auto h = ssh::connect_blocking(*t, pins, limits, cancel);
      if (!h) return util::fail(h.error());
      auto r = run(*h);
      if (r) h->disconnect_blocking();
      return r;
    }
    if (slot->handle) {
      auto r = run(*slot->handle);
      if (r) {
        slot->last_used = KeptClock::now();
        return r;
      }
      // Broken or silent: dropped without a goodbye (the server may be frozen), and read again on a
      // fresh connection within the same bounds.
      slot->handle.reset();
      if (cancel.load()) return r;
    }
    auto h = ssh::connect_blocking(*t, pins, limits, cancel);
    if (!h) return util::fail(h.error());
    auto r = run(*h);
    if (!r) return r;
    slot->last_used = KeptClock::now();
    slot->handle = std::move(*h);
    return r;
  };
  BV_CO_TRY(r, co_await util::blocking_cancellable(std::move(fn)));
  co_return parse(server_id, r.output, util::now_iso());
}

}  // namespace polling
