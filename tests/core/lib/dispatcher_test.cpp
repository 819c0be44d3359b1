// The dispatcher on a real runtime: every call answered once, and input to one session taking
// effect in the order invoke received it while other sessions and other commands run freely.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"

namespace {

using lib::CommandResult;
using lib::Json;
using namespace std::chrono_literals;

// Collects replies and lets the test wait (bounded) until a count of them arrived.
struct Replies {
  std::mutex m;
  std::condition_variable cv;
  std::vector<CommandResult> got;
  lib::ReplyFn fn() {
    return [this](CommandResult r) {
      std::lock_guard lk(m);
      got.push_back(std::move(r));
      cv.notify_all();
    };
  }
  bool wait(std::size_t n) {
    std::unique_lock lk(m);
    return cv.wait_for(lk, 20s, [&] { return got.size() >= n; });
  }
};

// Records the "data" of each call in the order the bodies reach their effect, after a wait of a
// few hundred microseconds that differs per call (as a session lookup or a full queue would).
struct Recorder {
  std::mutex m;
  std::map<std::string, std::string> seen;  // per session id
  std::string other;
  lib::CommandFn body(bool into_other = false) {
    return [this, into_other](Json args) -> util::Task<CommandResult> {
      thread_local std::minstd_rand rng(std::random_device{}());
      util::asio::steady_timer t(co_await util::asio::this_coro::executor,
                                 std::chrono::microseconds(rng() % 400));
      co_await t.async_wait(util::asio::use_awaitable);
      std::lock_guard lk(m);
      const std::string data = args["data"];
      if (into_other) other += data;
      else seen[args.value("sessionId", "")] += data;
      co_return Json(nullptr);
    };
  }
};

std::string keys(std::size_t n, char base) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(base + i % 26));
  return s;
}

}  // namespace

TEST(Dispatcher, SessionInputKeepsArrivalOrderPerSession) {
  util::Runtime rt(8);
  lib::Dispatcher d(rt);
  Recorder rec;
  for (const char* name : {"write_terminal", "vnc_key", "rdp_key"}) d.add(name, rec.body());
  Replies replies;
  // Two sessions interleaved through three input commands, sent back to back without waiting.
  const std::string a = keys(600, 'a'), b = keys(600, 'A');
  const char* names[] = {"write_terminal", "vnc_key", "rdp_key"};
  for (std::size_t i = 0; i < a.size(); ++i) {
    d.invoke(names[i % 3], {{"sessionId", "s-a"}, {"data", std::string(1, a[i])}}, replies.fn());
    d.invoke(names[i % 3], {{"sessionId", "s-b"}, {"data", std::string(1, b[i])}}, replies.fn());
  }
  ASSERT_TRUE(replies.wait(a.size() + b.size()));
  {
    std::lock_guard lk(rec.m);
    EXPECT_EQ(rec.seen["s-a"], a);
    EXPECT_EQ(rec.seen["s-b"], b);
  }
  rt.stop();
  EXPECT_EQ(replies.got.size(), a.size() + b.size());
  for (auto& r : replies.got) EXPECT_TRUE(r.has_value());
}

TEST(Dispatcher, NativeViewCallsTakeEffectInArrivalOrder) {
  util::Runtime rt(8);
  lib::Dispatcher d(rt);
  Recorder rec;
  // An attach that checks the account first and a layout that answers at once: the layout sent
  // after the attach must not reach the view before it.
  const char* names[] = {"nvl_attach", "nvl_layout", "nvl_detach", "nvl_theme", "nvl_server_attach", "nvl_server_close"};
  for (const char* name : names) d.add(name, rec.body());
  Replies replies;
  const std::string calls = keys(300, 'a');
  for (std::size_t i = 0; i < calls.size(); ++i)
    d.invoke(names[i % 6], {{"data", std::string(1, calls[i])}}, replies.fn());
  ASSERT_TRUE(replies.wait(calls.size()));
  rt.stop();
  std::lock_guard lk(rec.m);
  EXPECT_EQ(rec.seen[""], calls);
}

TEST(Dispatcher, OneSessionWaitingDoesNotHoldAnother) {
  util::Runtime rt(4);
  lib::Dispatcher d(rt);
  // Session "held" blocks until session "free" has answered: a single queue for all sessions would
  // never let that happen.
  auto released = std::make_shared<util::Channel<int>>(rt.executor(), 1);
  d.add("write_terminal", [released](Json args) -> util::Task<CommandResult> {
    if (args["sessionId"] == "held") co_await released->async_receive(util::asio::use_awaitable);
    else co_await released->async_send({}, 1, util::asio::use_awaitable);
    co_return Json(args["sessionId"]);
  });
  Replies replies;
  d.invoke("write_terminal", {{"sessionId", "held"}, {"data", "x"}}, replies.fn());
  d.invoke("write_terminal", {{"sessionId", "free"}, {"data", "y"}}, replies.fn());
  ASSERT_TRUE(replies.wait(2));
  rt.stop();
}

TEST(Dispatcher, EveryCallAnswersOnceAndFreesItsSession) {
  util::Runtime rt(4);
  lib::Dispatcher d(rt);
  Recorder rec;
  d.add("resize_terminal", [](Json args) -> util::Task<CommandResult> {
    const std::string how = args["data"];
    if (how == "throw") throw std::runtime_error("lost the terminal");
    if (how == "fail") co_return util::fail("terminal not found");
    co_return Json(how);
  });
  d.add("write_terminal", rec.body());
  d.add("status", rec.body(true));
  Replies replies;
  // Failures and exceptions in the middle of one session's input: each answers once, and the
  // calls behind them still run, in order.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"write_terminal", "1"}, {"resize_terminal", "throw"}, {"write_terminal", "2"},
      {"resize_terminal", "fail"}, {"write_terminal", "3"}, {"no_such_command", "x"},
      {"write_terminal", "4"}, {"resize_terminal", "ok"}, {"write_terminal", "5"}};
  for (auto& [name, data] : calls) d.invoke(name, {{"sessionId", "s"}, {"data", data}}, replies.fn());
  // Commands outside the input set, and input without a session id, are not queued at all.
  for (int i = 0; i < 50; ++i) d.invoke("status", {{"sessionId", "s"}, {"data", "."}}, replies.fn());
  d.invoke("write_terminal", {{"data", "lost"}}, replies.fn());
  ASSERT_TRUE(replies.wait(calls.size() + 51));
  rt.stop();
  ASSERT_EQ(replies.got.size(), calls.size() + 51);
  std::vector<std::string> errors;
  for (auto& r : replies.got)
    if (!r) errors.push_back(r.error().message);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"Command no_such_command not found",
                                              "internal error: lost the terminal", "terminal not found"}));
  EXPECT_EQ(rec.seen["s"], "12345");
  EXPECT_EQ(rec.seen[""], "lost");
  EXPECT_EQ(rec.other, std::string(50, '.'));
}
