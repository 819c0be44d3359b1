#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <variant>

#include "util/runtime.hpp"

using namespace std::chrono_literals;
using util::Task;

using util::run_sync;

TEST(Runtime, TimeoutFiresAndFastTaskWins) {
  util::Runtime rt(2);
  auto slow = []() -> Task<int> {
    co_await util::sleep_for(5s);
    co_return 1;
  };
  auto fast = []() -> Task<int> { co_return 7; };
  EXPECT_EQ(run_sync(rt, util::with_timeout(slow(), 50ms)), std::nullopt);
  EXPECT_EQ(run_sync(rt, util::with_timeout(fast(), 5s)), std::optional<int>(7));
}

// A task whose own answer is a variant keeps every alternative; none reads as the limit.
TEST(Runtime, TimeoutKeepsAVariantAnswerWhole) {
  util::Runtime rt(2);
  using Answer = std::variant<int, std::string, double>;
  auto answer = [](Answer a) -> Task<Answer> { co_return a; };
  for (const Answer& a : {Answer(1), Answer(std::string("two")), Answer(3.5)})
    EXPECT_EQ(run_sync(rt, util::with_timeout(answer(a), 5s)), std::optional<Answer>(a));
}

TEST(Runtime, BlockingRunsOffTheIoThreadsAndPropagatesErrors) {
  util::Runtime rt(2);
  auto t = []() -> Task<bool> {
    auto io_thread = std::this_thread::get_id();
    auto other = co_await util::blocking([] { return std::this_thread::get_id(); });
    bool threw = false;
    try {
      co_await util::blocking([]() -> int { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      threw = true;
    }
    co_return other != io_thread && threw;
  };
  EXPECT_TRUE(run_sync(rt, t()));
}

TEST(Runtime, BoundedChannelAppliesBackPressure) {
  util::Runtime rt(2);
  auto t = []() -> Task<int> {
    auto ex = co_await util::asio::this_coro::executor;
    util::Channel<int> ch(ex, 2);
    EXPECT_TRUE(ch.try_send(boost::system::error_code{}, 1));
    EXPECT_TRUE(ch.try_send(boost::system::error_code{}, 2));
    EXPECT_FALSE(ch.try_send(boost::system::error_code{}, 3));  // full: a sender must wait
    int sum = co_await ch.async_receive(util::asio::use_awaitable);
    EXPECT_TRUE(ch.try_send(boost::system::error_code{}, 3));
    sum += co_await ch.async_receive(util::asio::use_awaitable);
    sum += co_await ch.async_receive(util::asio::use_awaitable);
    co_return sum;
  };
  EXPECT_EQ(run_sync(rt, t()), 6);
}

// Senders waiting for room when the reading side ends: each one answers (with an error) instead of
// waiting for good, as a bare close() leaves them; later sends fail at once.
TEST(Runtime, EndingAChannelFromTheReaderLetsWaitingSendersGo) {
  util::Runtime rt(2);
  auto ch = std::make_shared<util::Channel<int>>(rt.executor(), 2);
  ASSERT_TRUE(ch->try_send(boost::system::error_code{}, 1));
  ASSERT_TRUE(ch->try_send(boost::system::error_code{}, 2));
  constexpr int kWaiting = 5;
  std::atomic<int> answered{0};
  std::promise<void> all;
  for (int i = 0; i < kWaiting; ++i) {
    rt.spawn([](std::shared_ptr<util::Channel<int>> ch, std::atomic<int>& answered,
                std::promise<void>& all) -> Task<void> {
      auto op = ch->async_send(boost::system::error_code{}, 3, util::asio::as_tuple(util::asio::use_awaitable));
      (void)co_await std::move(op);
      if (++answered == kWaiting) all.set_value();
    }(ch, answered, all));
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answered.load(), 0);  // every sender is waiting for room
  util::close_from_reader(*ch);
  EXPECT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(ch->try_send(boost::system::error_code{}, 4));
  auto late = [](std::shared_ptr<util::Channel<int>> ch) -> Task<bool> {
    auto op = ch->async_send(boost::system::error_code{}, 5, util::asio::as_tuple(util::asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    co_return static_cast<bool>(ec);
  };
  EXPECT_TRUE(run_sync(rt, late(ch)));
}

// 300 coroutines on four threads take a hold (lock or permit) in turn; the most holders seen inside
// at the same time.
template <class Acquire>
int most_inside_at_once(Acquire acquire) {
  util::Runtime rt(4);
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  constexpr int kTasks = 300;
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([](Acquire& acquire, std::atomic<int>& inside, std::atomic<int>& max_inside,
                std::atomic<int>& done, std::promise<void>& all) -> Task<void> {
      auto hold = co_await acquire();
      int now = ++inside;
      int prev = max_inside.load();
      while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
      }
      co_await util::asio::post(co_await util::asio::this_coro::executor, util::asio::use_awaitable);
      --inside;
      hold.release();
      if (++done == kTasks) all.set_value();
    }(acquire, inside, max_inside, done, all));
  }
  all.get_future().wait();
  return max_inside.load();
}

TEST(Runtime, AsyncMutexNeverOverlapsUnderManyCoroutines) {
  util::AsyncMutex mu;
  EXPECT_EQ(most_inside_at_once([&mu] { return mu.lock(); }), 1);
}

TEST(Runtime, AsyncSemaphoreNeverHasMoreHoldersThanPlaces) {
  for (std::size_t places : {std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(places);
    util::AsyncSemaphore sem(places);
    EXPECT_LE(most_inside_at_once([&sem] { return sem.acquire(); }), static_cast<int>(places));
    EXPECT_LE(sem.peak(), places);
    // Every place is free again.
    std::vector<util::AsyncSemaphore::Permit> held;
    for (std::size_t i = 0; i < places; ++i) {
      auto p = sem.try_acquire();
      ASSERT_TRUE(p);
      held.push_back(std::move(*p));
    }
    EXPECT_FALSE(sem.try_acquire());
  }
}

TEST(Runtime, BlockingWithNonTrivialCapturesUnderLoad) {
  util::Runtime rt(4);
  std::atomic<int> ok{0};
  std::promise<void> all;
  constexpr int kTasks = 400;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([](int i, std::atomic<int>& ok, std::promise<void>& all) -> Task<void> {
      std::filesystem::path p = "/tmp/brevane-" + std::to_string(i);
      std::string name(100, 'x');
      // Captures by reference: the call completes inside this expression.
      auto s = co_await util::blocking([&p, &name] { return p.string() + name.substr(0, 1); });
      if (s == p.string() + "x") ++ok;
      static std::atomic<int> finished{0};
      if (++finished == kTasks) all.set_value();
    }(i, ok, all));
  }
  all.get_future().wait();
  EXPECT_EQ(ok.load(), kTasks);
}

// Runtimes stopped and destroyed while coroutines keep starting blocking calls: every pool job must
// be done with its runtime before the runtime is gone (the sanitizer build turns a late one into a
// use-after-free report; here it would be a crash). Both forms of the blocking call, one table.
struct BlockingForm {
  const char* name;
  Task<void> (*one_call)();
};

class RuntimeStop : public ::testing::TestWithParam<BlockingForm> {};

// How many loops keep calling, and what each call takes. Each stop waits out its bound while the
// loops keep calling, so their wake-ups must not crowd out every other process on the machine for
// that time: sixteen loops of 1 ms calls, and still of 5 ms, starved the peers of the tests beside
// them on two loaded cores for more than 10 s at a time (a runnable server not run at all).
constexpr int kLoops = 8;
constexpr auto kLoopCall = 20ms;

TEST_P(RuntimeStop, StoppingWhileBlockingCallsKeepStartingIsSafe) {
  auto one_call = GetParam().one_call;
  // Each stop waits out its bound while the loops keep starting calls, so a round costs seconds on
  // a loaded machine: one round per pause below covers every ordering the pauses give.
  for (int round = 0; round < 5; ++round) {
    auto rt = std::make_unique<util::Runtime>(2);
    for (int i = 0; i < kLoops; ++i)
      rt->spawn([](Task<void> (*one_call)()) -> Task<void> {
        for (;;) co_await one_call();
      }(one_call));
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
    rt.reset();
  }
  EXPECT_EQ(util::blocking_in_flight().load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RuntimeStop,
    ::testing::Values(BlockingForm{"plain",
                                   []() -> Task<void> {
                                     auto slow = [] { std::this_thread::sleep_for(kLoopCall); };
                                     co_await util::blocking(slow);
                                   }},
                      BlockingForm{"cancellable",
                                   []() -> Task<void> {
                                     auto slow = [](const util::CancelFlag&) {
                                       std::this_thread::sleep_for(kLoopCall);
                                       return 1;
                                     };
                                     (void)co_await util::blocking_cancellable(slow);
                                   }}),
    [](const ::testing::TestParamInfo<BlockingForm>& info) { return std::string(info.param.name); });

// A runtime's owner keeps its locks and state beside the runtime, and they may go before the
// runtime object does. Stopping must therefore end the coroutines still suspended there: one that
// holds a lock guard while another waits for the lock releases it while the lock still exists.
TEST(Runtime, StopEndsTheSuspendedCoroutinesWhileWhatTheyHoldStillExists) {
  auto rt = std::make_unique<util::Runtime>(2);
  auto mutex = std::make_unique<util::AsyncMutex>();
  struct Mark {
    std::atomic<int>* gone;
    ~Mark() { gone->fetch_add(1); }
  };
  std::atomic<int> gone{0}, holding{0};
  auto holder = [](util::AsyncMutex& m, std::atomic<int>& gone, std::atomic<int>& holding) -> Task<void> {
    Mark mark{&gone};
    auto g = co_await m.lock();
    holding = 1;
    co_await util::sleep_for(1h);
  };
  auto waiter = [](util::AsyncMutex& m, std::atomic<int>& gone) -> Task<void> {
    Mark mark{&gone};
    auto g = co_await m.lock();
  };
  rt->spawn(holder(*mutex, gone, holding));
  for (int i = 0; i < 50 && holding.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(holding.load(), 1);
  rt->spawn(waiter(*mutex, gone));
  std::this_thread::sleep_for(20ms);
  rt->stop();
  EXPECT_EQ(gone.load(), 2) << "both coroutines end with the stop, not later with the runtime object";
  mutex.reset();
  rt.reset();
}

// A caller's time-out raises the flag of the call it abandons; the call sees it and returns, and
// the time-out answers only after that (the call's own frame is never left behind).
TEST(Runtime, CancellableCallSeesTheTimeOutAndFinishesFirst) {
  util::Runtime rt(2);
  std::atomic<bool> returned{false}, saw_cancel{false};
  auto t = [](std::atomic<bool>& returned, std::atomic<bool>& saw_cancel) -> Task<std::optional<int>> {
    auto fn = [&](const util::CancelFlag& cancel) {
      // Bounded: gives up after about 10 s when the flag never comes.
      for (int i = 0; i < 10000 && !cancel.load(); ++i) std::this_thread::sleep_for(1ms);
      saw_cancel = cancel.load();
      returned = true;
      return 1;
    };
    co_return co_await util::with_timeout(util::blocking_cancellable(std::move(fn)), 50ms);
  };
  auto r = run_sync(rt, t(returned, saw_cancel));
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(saw_cancel.load());
}

// Every pool thread is taken by calls that wait for their flag: a call on a thread of its own still
// runs at once, and stopping the runtime raises the flags of the calls in flight, and of those that
// start meanwhile, so the stop ends instead of waiting out the calls.
TEST(Runtime, StopCancelsCallsInFlightAndOwnThreadCallsSkipTheBusyPool) {
  auto rt = std::make_unique<util::Runtime>(2);
  std::atomic<int> waiting{0}, cancelled{0}, ended{0};
  auto hold = [&]() -> Task<void> {
    auto fn = [&](const util::CancelFlag& cancel) {
      ++waiting;
      for (int i = 0; i < 60000 && !cancel.load(); ++i) std::this_thread::sleep_for(1ms);
      if (cancel.load()) ++cancelled;
      ++ended;
    };
    // The next call after the first one's end starts for a stopping runtime: cancelled at once.
    co_await util::blocking_cancellable(fn);
    co_await util::blocking_cancellable(fn);
  };
  const int threads = static_cast<int>(util::blocking_pool_threads());
  for (int i = 0; i < threads + 2; ++i) rt->spawn(hold());
  for (int i = 0; i < 2000 && waiting.load() < threads; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(waiting.load(), threads);

  auto own = [](std::atomic<bool>& ran) -> Task<int> {
    co_return co_await util::blocking_cancellable_own_thread([&ran](const util::CancelFlag&) {
      ran = true;
      return 7;
    });
  };
  std::atomic<bool> ran{false};
  auto answer = std::async(std::launch::async, [&] { return run_sync(*rt, own(ran)); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "queued behind the busy pool";
  EXPECT_EQ(answer.get(), 7);

  const auto start = std::chrono::steady_clock::now();
  rt->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Every call that ran, the two that had waited for a thread and the second ones included, ended
  // by its flag, none by waiting out its own minute.
  rt.reset();
  EXPECT_GE(ended.load(), threads + 2);
  EXPECT_EQ(cancelled.load(), ended.load());
}
