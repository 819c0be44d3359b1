// Keys typed into a terminal reach the remote shell in the order they were typed: one-character
// writes sent through the core back to back, as the page sends them, land in order in a file that
// `cat` writes on a real sshd.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/ssh_server.hpp"
#include "support/sshd_fixture.hpp"
#include "util/ids.hpp"

namespace fs = std::filesystem;
using namespace core_test;
using testsupport::SshdFixture;

namespace {

std::string add_ssh_server(Core& c, const SshdFixture& sshd) { return add_password_ssh_server(c, sshd, "order"); }

std::string terminal_text(const std::vector<testsupport::EmittedEvent>& events, const std::string& term) {
  std::string all;
  for (auto& e : events)
    if (e.name == "term://data" && e.payload["sessionId"] == term) all += e.payload["data"].get<std::string>();
  return all;
}

}  // namespace

TEST(TerminalInputOrder, OneCharacterWritesSentBackToBackArriveInOrder) {
  SshdFixture sshd;
  Core c;
  c.register_admin();
  const std::string sid = add_ssh_server(c, sshd);
  const std::string term = c.ok("open_terminal", {{"serverId", sid}, {"size", {{"cols", 200}, {"rows", 50}}}});
  const fs::path out = fs::path("/tmp") / ("bv-order-" + util::new_uuid() + ".txt");
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove(p); }
  } cleanup{out};

  // The marker is printed only once the shell has read the whole line, so every key after it goes
  // to cat through the terminal's line buffer.
  ASSERT_TRUE(c.ok("write_terminal", {{"sessionId", term}, {"data", "echo rea''dy; cat > " + out.string() + "\n"}})
                  .is_null());
  // The predicate runs under the recorder's lock: it reads the events it is given.
  ASSERT_TRUE(c.app.wait_for([&](const std::vector<testsupport::EmittedEvent>& events) {
    return terminal_text(events, term).find("ready") != std::string::npos;
  })) << terminal_text(c.app.events(), term);

  // 1,000 keys, each its own call, none awaited before the next is sent; then Enter and Ctrl+D.
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed.push_back(static_cast<char>('a' + (i * 7 + i / 26) % 26));
  std::vector<std::string> keys;
  for (char k : typed) keys.emplace_back(1, k);
  keys.emplace_back("\n");
  keys.emplace_back("\x04");
  std::atomic<int> answered{0}, failed{0};
  for (auto& k : keys)
    c.core->invoke("write_terminal", {{"sessionId", term}, {"data", k}}, [&](util::Result<json> r) {
      if (!r) ++failed;
      ++answered;
    });

  const std::string expected = typed + "\n";
  std::string landed;
  for (int i = 0; i < 300; ++i) {
    if (answered.load() == static_cast<int>(keys.size()) && fs::exists(out)) {
      landed = testsupport::read_file(out);
      if (landed.size() >= expected.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(answered.load(), static_cast<int>(keys.size()));
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(landed, expected);
  c.ok("close_terminal", {{"sessionId", term}});
}
