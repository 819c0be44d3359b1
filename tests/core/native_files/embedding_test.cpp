// The core's native view calls, with the native module's entry points recorded here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "native_files/bridge.hpp"
#include "native_files/generation.hpp"
#include "navrillo/embedding.hpp"
#include "support/recording_app.hpp"
#include "support/sftp_peer.hpp"
#include "support/temp_dir.hpp"

namespace {
// Stands in for the native module: each C entry point below appends one line of text to this
// shared list, and the tests compare the list with the calls they expect. A call travels in two
// steps. The native_view function answers at once and leaves a closure with DeferredApp, and only
// run_posted() plays the closures that reach the entry points. Tests can therefore look at the
// list, or change the account, between the two. The fixture's constructor empties the list, since
// it outlives each test.
std::vector<std::string> g_calls;
// The native view needs a display; this binary stands in for the native module.
const bool g_display = [] { return ::setenv("DISPLAY", ":bv-test", 1) == 0; }();
// The casts cut fractions off, so 300.0 reads "300" instead of the "300.000000" that to_string
// gives for a double.
std::string rect_text(double x, double top, double w, double h) {
  return std::to_string(int(x)) + " " + std::to_string(int(top)) + " " + std::to_string(int(w)) + " " +
         std::to_string(int(h));
}
}  // namespace

extern "C" {
void bv_nvl_attach(void*, double x, double top, double w, double h) {
  g_calls.push_back("attach " + rect_text(x, top, w, h));
}
// The rectangle is left out of the record, so the server tests check only id, name and token.
void bv_nvl_server_attach(void*, double, double, double, double, const char* id, const char* name, const char* token) {
  g_calls.push_back(std::string("server_attach ") + id + " " + name + " " + token);
}
void bv_nvl_server_close(const char* id) { g_calls.push_back(std::string("server_close ") + id); }
void bv_nvl_owner(const char* o, const char* p) { g_calls.push_back(std::string("owner ") + o + " " + p); }
void bv_nvl_layout(double x, double top, double w, double h) {
  g_calls.push_back("layout " + rect_text(x, top, w, h));
}
// A flag adds its word only when true: dark without contrast ends in " dark", and with both false
// only the first argument follows "theme".
void bv_nvl_theme(const char* c, bool dark, bool contrast) {
  g_calls.push_back(std::string("theme ") + c + (dark ? " dark" : "") + (contrast ? " contrast" : ""));
}
void bv_nvl_detach() { g_calls.push_back("detach"); }
void bv_nvl_reset() { g_calls.push_back("reset"); }
}

namespace {

// A main thread that runs posted calls only when the test says so.
class DeferredApp : public testsupport::RecordingApp {
 public:
  void post_to_main(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
  void run_posted() {
    while (!queue.empty()) {
      // Each closure is moved out and popped before it runs, so one that posts again can change
      // the queue, and the loop still reaches the new entry in the same turn.
      auto f = std::move(queue.front());
      queue.pop_front();
      f();
    }
  }
  std::deque<std::function<void()>> queue;
};

class Embedding : public ::testing::Test {
 protected:
  // Members are built in declaration order: data_ must precede host_, which takes its path. rt_
  // comes last, so it is destroyed first, while the host and app its tasks used still exist.
  Embedding() : data_("files-nvl"), host_(data_.path()) {
    g_calls.clear();
    host_.roles["adm"] = "admin";
    host_.roles["mem"] = "member";
    host_.signed_in = "adm";
  }
  testsupport::TempDir data_;
  testsupport::MemoryFileHost host_;
  DeferredApp app_;
  util::Runtime rt_{2};
};

TEST_F(Embedding, SupportedWithModuleAndDisplay) {
  ASSERT_TRUE(g_display);
  EXPECT_TRUE(native_view::supported());
}

TEST_F(Embedding, AttachPostsOwnerThenView) {
  auto r = testsupport::run_task(rt_, native_view::nvl_attach(app_, host_, nullptr, "/data/store.json", {1, 2, 300, 400}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(g_calls.empty());  // nothing runs before the main thread does
  app_.run_posted();
  // One attach gives two entries, and the owner must come first.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"owner adm /data/store.json", "attach 1 2 300 400"}));

  host_.signed_in = "mem";
  auto member = testsupport::run_task(rt_, native_view::nvl_attach(app_, host_, nullptr, "/s", {}));
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error().message, "administrator permission required");
}

TEST_F(Embedding, PostedAttachIsDroppedAfterAnAccountChange) {
  ASSERT_TRUE(testsupport::run_task(rt_, native_view::nvl_server_attach(app_, host_, nullptr, "srv", "Web 1", {})));
  // The attach has already answered success; changing the generation while its closure waits is
  // what keeps it from the list.
  native_files::bump_generation();
  app_.run_posted();
  EXPECT_TRUE(g_calls.empty());

  // The same call with no change in between goes through, so the bump affects only what was queued
  // before it.
  ASSERT_TRUE(testsupport::run_task(rt_, native_view::nvl_server_attach(app_, host_, nullptr, "srv", "Web 1", {})));
  app_.run_posted();
  ASSERT_EQ(g_calls.size(), 1u);
  // Holds only if surface() gives the same text again for the same server and user.
  EXPECT_EQ(g_calls[0], "server_attach srv Web 1 " + native_files::surface("srv", "adm"));

  host_.refusal = "Files permission is required";
  auto refused = testsupport::run_task(rt_, native_view::nvl_server_attach(app_, host_, nullptr, "srv", "Web 1", {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Files permission is required");
}

TEST_F(Embedding, SmallCallsAndNulBytes) {
  sftp::ConnCache cache;
  ASSERT_TRUE(native_view::layout(app_, {}));
  ASSERT_TRUE(native_view::theme(app_, "#112233, #445566", true, false));
  ASSERT_TRUE(native_view::detach(app_));
  ASSERT_TRUE(testsupport::run_task(rt_, native_view::nvl_server_close(app_, cache, "srv")));
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end after "a". The reported position counts from zero.
  auto nul = native_view::theme(app_, std::string("a\0b", 3), false, false);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "text holds a NUL byte at position 1");
  app_.run_posted();
  // Five calls leave four entries, because the refused theme posted nothing.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"layout 0 0 0 0", "theme #112233, #445566 dark", "detach",
                                               "server_close srv"}));
}

// A resize drag sends layouts faster than a busy main thread runs them: those queued behind each
// other place the view once, at the newest rectangle, and every other call keeps its place.
TEST_F(Embedding, QueuedLayoutsPlaceTheViewOnceAtTheNewestRectangle) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "layout X", "attach X", "detach", or "run" (the main thread's turn)
    std::vector<std::string> calls;
  };
  // A layout is skipped when a newer one waits anywhere behind it, even past another call, and the
  // newest runs at its own place in the queue. So layout 1, detach, layout 2 gives detach, then
  // layout 2.
  const Case cases[] = {
      {"a flood", {"layout 1", "layout 2", "layout 3"}, {"layout 3 0 600 400"}},
      {"a detach between", {"layout 1", "detach", "layout 2"}, {"detach", "layout 2 0 600 400"}},
      {"a detach after", {"layout 1", "layout 2", "detach"}, {"layout 2 0 600 400", "detach"}},
      {"an attach between",
       {"layout 1", "attach 5", "layout 2"},
       {"attach 5 0 600 400", "layout 2 0 600 400"}},
      {"an attach after", {"layout 1", "layout 2", "attach 5"}, {"layout 2 0 600 400", "attach 5 0 600 400"}},
      {"each in its own turn",
       {"layout 1", "run", "layout 2", "run"},
       {"layout 1 0 600 400", "layout 2 0 600 400"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    for (const auto& step : c.steps) {
      // Without a space, find returns npos and substr yields the whole step, so "detach" is its
      // own verb with x 0, while "attach 5" splits into "attach" and 5.
      const auto space = step.find(' ');
      const std::string verb = step.substr(0, space);
      const native_view::Rect r{space == std::string::npos ? 0 : std::stod(step.substr(space + 1)), 0, 600, 400};
      if (verb == "layout") {
        ASSERT_TRUE(native_view::layout(app_, r));
      }
      if (verb == "attach") {
        ASSERT_TRUE(native_view::attach(app_, nullptr, r));
      }
      if (verb == "detach") {
        ASSERT_TRUE(native_view::detach(app_));
      }
      if (verb == "run") app_.run_posted();
    }
    // Also leaves the queue empty for the next case, which shares this app.
    app_.run_posted();
    EXPECT_EQ(g_calls, c.calls);
  }
}

}  // namespace
