/*
 * Holds live terminals, container inputs and session owners in three maps, each with its own
 * mutex, and no method here holds two of them at once. Sessions leave their map under the lock but
 * are closed or released after it is dropped. A session has to be put in its map before
 * own_connection is called, because a failed ownership check finds it there by id to close it.
 */
#include "session/sessions.hpp"

namespace session {

util::Task<void> Sessions::put_terminal(const std::string& id, std::shared_ptr<Terminal> s) {
  // Declared outside the locked block so that a replaced terminal is released only after the mutex
  // is free.
  std::shared_ptr<Terminal> old;
  {
    auto g = co_await term_mu_.lock();
    auto& slot = terminals_[id];
    old = std::exchange(slot, std::move(s));
  }
}

util::Task<std::shared_ptr<Terminal>> Sessions::find_terminal(const std::string& id) {
  auto g = co_await term_mu_.lock();
  auto it = terminals_.find(id);
  co_return it == terminals_.end() ? nullptr : it->second;
}

util::Task<std::shared_ptr<Terminal>> Sessions::take_terminal(const std::string& id) {
  auto g = co_await term_mu_.lock();
  auto node = terminals_.extract(id);
  co_return node.empty() ? nullptr : std::move(node.mapped());
}

util::Task<void> Sessions::put_container(const std::string& id, std::shared_ptr<ContainerInput> in) {
  std::shared_ptr<ContainerInput> old;
  {
    auto g = co_await cont_mu_.lock();
    old = std::exchange(containers_[id], std::move(in));
  }
}

util::Task<std::shared_ptr<ContainerInput>> Sessions::find_container(const std::string& id) {
  auto g = co_await cont_mu_.lock();
  auto it = containers_.find(id);
  co_return it == containers_.end() ? nullptr : it->second;
}

util::Task<std::shared_ptr<ContainerInput>> Sessions::take_container(const std::string& id) {
  auto g = co_await cont_mu_.lock();
  auto node = containers_.extract(id);
  co_return node.empty() ? nullptr : std::move(node.mapped());
}

util::Task<std::optional<Owner>> Sessions::owner_of(const std::string& id) {
  auto g = co_await reg_mu_.lock();
  auto it = registry_.find(id);
  if (it == registry_.end()) co_return std::nullopt;
  co_return it->second;
}

util::Task<void> Sessions::forget(const std::string& id) {
  auto g = co_await reg_mu_.lock();
  registry_.erase(id);
}

util::Task<std::size_t> Sessions::registered_count() {
  auto g = co_await reg_mu_.lock();
  co_return registry_.size();
}

util::Task<util::Result<void>> Sessions::own_connection(const std::string& session_id, const std::string& server_id,
                                                        const std::string& owner_user_id) {
  std::optional<std::string> current = co_await signed_in_();
  // Nobody being signed in counts as a changed account too.
  if (current && *current == owner_user_id) {
    auto g = co_await reg_mu_.lock();
    registry_[session_id] = Owner{owner_user_id, server_id};
    co_return util::Result<void>{};
  }
  // The account changed while the session was opening: close it, never waiting on its queue.
  if (auto t = co_await take_terminal(session_id)) t->close_now();
  (void)co_await take_container(session_id);
  // The kind of this session is not known here, so each kind is asked in turn and must cope with
  // an id it does not hold.
  for (auto& k : kinds_)
    if (k.drop_one) co_await k.drop_one(session_id);
  co_return util::fail(kAccountChanged);
}

util::Task<void> Sessions::end_connections() {
  if (before_) co_await before_();
  std::map<std::string, std::shared_ptr<Terminal>> terms;
  {
    auto g = co_await term_mu_.lock();
    terms.swap(terminals_);
  }
  for (auto& [id, t] : terms) t->close_now();
  terms.clear();
  std::map<std::string, std::shared_ptr<ContainerInput>> conts;
  {
    auto g = co_await cont_mu_.lock();
    conts.swap(containers_);
  }
  // Container inputs have no close call: releasing the last reference closes the channel, so one
  // still held by a sender stays open until that sender lets go.
  conts.clear();
  for (auto& k : kinds_)
    if (k.drop_all) co_await k.drop_all();
  // Owners are cleared last, so owner_of can still answer while the kinds above are closing their
  // sessions.
  auto g = co_await reg_mu_.lock();
  registry_.clear();
}

}  // namespace session
