#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/trace_file.hpp"

namespace {

// Lines written at once from several threads reach the file whole, each flushed as it is written
// (the benchmark reads the file while the window still runs); unset, nothing is opened or written.
TEST(TraceFile, WritesWholeLinesFromAnyThreadAndStaysOffUnset) {
  const auto path =
      std::filesystem::temp_directory_path() / ("trace-file-test-" + std::to_string(::getpid()));
  ::setenv("BREVANE_TRACE_FILE_TEST", path.c_str(), 1);
  {
    util::TraceFile trace("BREVANE_TRACE_FILE_TEST");
    ASSERT_TRUE(trace.on());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&trace, t] {
        for (int i = 0; i < 200; ++i) trace.line("stage-" + std::to_string(t) + " " + std::string(100, 'x'));
      });
    for (auto& w : writers) w.join();
    std::ifstream in(path);  // read before the trace closes: every line is there already
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines) EXPECT_EQ(l.size(), 108u) << l.substr(0, 20);
    EXPECT_EQ(lines, 800);
  }
  std::filesystem::remove(path);
  ::unsetenv("BREVANE_TRACE_FILE_TEST");
  util::TraceFile off("BREVANE_TRACE_FILE_TEST");
  EXPECT_FALSE(off.on());
  off.line("nothing");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
