// The core's native view calls against a native module linked without some of its entry points:
// this binary defines only the two attach calls, so the module counts as present, and every other
// call must answer the module's error rather than post a call through a null pointer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "navrillo/embedding.hpp"
#include "support/recording_app.hpp"

namespace {
std::vector<std::string> g_calls;
const bool g_display = [] { return ::setenv("DISPLAY", ":bv-test", 1) == 0; }();
}  // namespace

extern "C" {
void bv_nvl_attach(void*, double, double, double, double) {
  g_calls.push_back("attach");
}
void bv_nvl_server_attach(void*, double, double, double, double, const char* id, const char*, const char*) {
  g_calls.push_back(std::string("server_attach ") + id);
}
}

namespace {

class QueueingApp : public testsupport::RecordingApp {
 public:
  void post_to_main(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
  void run_posted() {
    for (; !queue.empty(); queue.pop_front()) queue.front()();
  }
  std::deque<std::function<void()>> queue;
};

TEST(PartialModule, EachMissingEntryPointAnswersTheModuleErrorAndPostsNothing) {
  ASSERT_TRUE(g_display);
  ASSERT_TRUE(native_view::supported());
  QueueingApp app;
  const std::string view = "Navrillo needs a desktop display and its native module.";
  const std::string server = "Native server files need a desktop display and the native module.";
  const struct {
    const char* name;
    std::function<util::Result<>()> call;
    std::string error;
  } cases[] = {
      {"layout",
       [&] {
         return native_view::layout(app, {1, 2, 3, 4});
       },
       view},
      {"theme", [&] { return native_view::theme(app, "{}", true, false); }, view},
      {"owner", [&] { return native_view::owner(app, "adm", "/data/store.json"); }, view},
      {"detach", [&] { return native_view::detach(app); }, view},
      {"reset", [&] { return native_view::reset(app); }, view},
      {"server close", [&] { return native_view::close_server(app, "s1"); }, server},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(app.queue.empty());
    app.queue.clear();  // a posted call would reach a null pointer: never run it
  }

  ASSERT_TRUE(native_view::attach(app, nullptr, {}));
  ASSERT_TRUE(native_view::attach_server(app, nullptr, "s1", "web", "token", {}));
  app.run_posted();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"attach", "server_attach s1"}));
}

}  // namespace
