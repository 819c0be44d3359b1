// Names and hosts that reach event-log entries from servers and their records are cut to the logged
// length, so one huge name cannot flood the log.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "helpers.hpp"
#include "known_hosts/known_hosts.hpp"
#include "support/temp_dir.hpp"
#include "util/log_hook.hpp"
#include "util/text.hpp"

namespace {

struct Entry {
  std::string title, body;
  nlohmann::json context;
};

TEST(LoggedNames, ServerNamesAndHostsAreCutInEveryEntry) {
  testsupport::TempDir dir("bvlogged");
  sshtest::RecordingApp app;
  known_hosts::init(&app, dir.path());
  std::vector<Entry> entries;
  std::mutex mu;
  // The lambda holds entries and mu by reference, so the hook has to be cleared before this test
  // returns; a later log call would otherwise write into dead locals.
  util::set_log_event_hook([&](util::AppHandle&, std::string_view, std::string_view, std::string title,
                               std::string body, nlohmann::json ctx) {
    std::lock_guard lk(mu);
    entries.push_back({std::move(title), std::move(body), std::move(ctx)});
  });
  const std::string huge(100'000, 'n');
  const std::string shown = util::logged_text(huge);
  models::KnownHost pin;
  pin.host = huge;
  pin.port = 22;
  pin.algorithm = "ssh-ed25519";
  pin.fingerprint = "SHA256:abc";
  struct Case {
    const char* what;
    std::function<void()> log;
  } cases[] = {
      {"a connection that failed", [&] { util::log_connect_failure(&app, "SSH", huge, "srv-1", "refused"); }},
      {"a key pinned on first sight",
       [&] {
         known_hosts::record_outcome(huge, 22, known_hosts::PinNew{pin, true});
       }},
      {"a pin that could not be saved",
       [&] {
         known_hosts::record_outcome(huge, 22, known_hosts::PinNew{pin, false});
       }},
      {"a key that changed",
       [&] {
         known_hosts::record_outcome(huge, 22, known_hosts::PinMismatch{"a", "b"});
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is judged on its own single entry, so what the previous case logged must go first.
    entries.clear();
    c.log();
    ASSERT_EQ(entries.size(), 1u);
    const auto& e = entries[0];
    EXPECT_NE(e.title.find(shown), std::string::npos) << e.title.substr(0, 80);
    // Twice the limit leaves room for the fixed wording around one cut name, while an uncut name
    // of 100,000 characters would break the bound.
    EXPECT_LT(util::char_count(e.title), 2 * util::kLoggedTextChars);
    EXPECT_LT(util::char_count(e.body), 2 * util::kLoggedTextChars);
    // The host is checked only where an entry carries one; when present it must be the cut form,
    // since the context is logged too.
    if (e.context.contains("host")) {
      EXPECT_EQ(e.context["host"], shown);
    }
  }
  util::set_log_event_hook({});
  // app is a local, so the pointer handed to init at the start is replaced with null before app is
  // destroyed.
  known_hosts::init(nullptr, dir.path());
}

}  // namespace
