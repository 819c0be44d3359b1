#include "lib/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace lib {

void Dispatcher::add(std::string name, CommandFn fn) {
  std::unique_lock lk(m_);
  table_[std::move(name)] = std::move(fn);
}

bool Dispatcher::has(const std::string& name) const {
  std::shared_lock lk(m_);
  return table_.count(name) != 0;
}

std::vector<std::string> Dispatcher::names() const {
  std::shared_lock lk(m_);
  std::vector<std::string> out;
  for (const auto& [name, fn] : table_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

util::Task<CommandResult> Dispatcher::call(std::string name, Json args) {
  CommandFn fn;
  {
    std::shared_lock lk(m_);
    auto it = table_.find(name);
    if (it != table_.end()) fn = it->second;
  }
  if (!fn) {
    if (fallback_) co_return co_await fallback_(std::move(name), std::move(args));
    co_return util::fail("Command " + name + " not found");
  }
  co_return co_await fn(std::move(args));
}

void Dispatcher::invoke(std::string name, Json args, ReplyFn reply) {
  // The reply is shared between the body and the completion handler so that exactly one of them
  // answers, whatever happens inside the body.
  struct Once {
    ReplyFn fn;
    std::atomic<bool> done{false};
    void answer(CommandResult r) {
      if (!done.exchange(true)) fn(std::move(r));
    }
  };
  auto once = std::make_shared<Once>();
  once->fn = std::move(reply);
  // Parameters, not lambda captures: the coroutine frame must own everything it uses.
  auto body = [](Dispatcher* self, std::string n, Json a, std::shared_ptr<Once> o) -> util::Task<void> {
    o->answer(co_await self->call(std::move(n), std::move(a)));
  };
  util::asio::co_spawn(rt_.io(), body(this, std::move(name), std::move(args), once), [once](std::exception_ptr e) {
    if (!e) {
      once->answer(util::fail("the command ended without an answer"));
      return;
    }
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      once->answer(util::fail("internal error: " + std::string(ex.what())));
    } catch (...) {
      once->answer(util::fail("internal error"));
    }
  });
}

}  // namespace lib
