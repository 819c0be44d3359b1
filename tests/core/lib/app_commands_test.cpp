/*
 * Checks how website addresses are built and opened, and how a picked key file is read, with a
 * recording app and real files in a temporary directory. The reading tests grant paths to the
 * shared PickedPaths store and then call read_picked_text_file, which uses up the grant, so a
 * second read needs a new one. Failures are compared by their whole message, so rewording one in
 * the helpers means changing it here too.
 */
#include "lib/app_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/picked_paths.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

TEST(AppCommands, WebsiteUrlKeepsOnlySafeCharacters) {
  const std::string base = "https://brevane.app/";
  EXPECT_EQ(lib::website_url(base, "/help?x=1"), base + "helpx1");
  EXPECT_EQ(lib::website_url(base, "///docs/a b"), base + "docs/ab");
  EXPECT_EQ(lib::website_url(base, ""), base);
  // Colon, '#' and '%' are dropped while dots and slashes stay, so a full address only becomes a
  // path below base.
  EXPECT_EQ(lib::website_url(base, "https://evil.example/#%"), base + "https//evil.example/");
  testsupport::RecordingApp app;
  ASSERT_TRUE(lib::open_brevane(app, base, "/pricing"));
  EXPECT_EQ(app.opened_urls(), std::vector<std::string>{base + "pricing"});
  app.fail_open_url("no browser");
  EXPECT_EQ(lib::open_brevane(app, base, "x").error().message, "could not open your browser: no browser");
}

TEST(AppCommands, ReadPickedTextFile) {
  testsupport::TempDir dir;
  auto exact = (dir / "exact.pem").string(), over = (dir / "over.pem").string(), bin = (dir / "bin").string();
  // 262144 is 256 * 1024, the largest size accepted; the next file is one byte longer and is
  // refused.
  testsupport::write_file(exact, std::string(262144, 'k'));
  testsupport::write_file(over, std::string(262145, 'k'));
  std::string binary(2048, '\0');
  binary[0] = '\xFF';
  testsupport::write_file(bin, binary);

  // Only a path that a dialog returned may be read, and only once per pick.
  EXPECT_EQ(lib::read_picked_text_file(exact).error().message,
            "that file was not picked in a file dialog; choose it again with Browse");
  // The directory and the missing file are granted too, so their errors come from the read and not
  // from the pick check.
  platform::PickedPaths::shared().grant({exact, over, bin, dir.path().string(), (dir / "missing").string()});
  EXPECT_EQ(lib::read_picked_text_file(exact).value().size(), 262144u);
  EXPECT_FALSE(lib::read_picked_text_file(exact).has_value());
  EXPECT_EQ(lib::read_picked_text_file(over).error().message,
            "that file is 256 KB — an SSH key is a few KB, so this is probably not one");
  EXPECT_EQ(lib::read_picked_text_file(bin).error().message, "that file is not text — an SSH key is.");
  EXPECT_EQ(lib::read_picked_text_file(dir.path().string()).error().message, dir.path().string() + ": Is a directory");
  EXPECT_EQ(lib::read_picked_text_file((dir / "missing").string()).error().message,
            (dir / "missing").string() + ": No such file or directory");
}

// A FIFO or a device never ends: only regular files are read, and the refusal comes at once
// (a FIFO with no writer would block a plain open for good).
TEST(AppCommands, ReadPickedTextFileRefusesWhatIsNotARegularFile) {
  testsupport::TempDir dir;
  const std::string fifo = (dir / "key.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/null")}) {
    platform::PickedPaths::shared().grant({p});
    // The read runs on its own thread, so a blocked open shows up as a timeout instead of hanging
    // the test.
    auto read = std::async(std::launch::async, [p] { return lib::read_picked_text_file(p); });
    const bool answered = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Without this, read.get() below would wait forever; O_NONBLOCK makes this open fail at once
    // when no reader is waiting.
    if (!answered) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked reader go
    EXPECT_TRUE(answered) << p;
    auto r = read.get();
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message, p + ": not a regular file \u2014 choose the key file itself");
  }
}
