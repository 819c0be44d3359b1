// A command that floods its output: the run keeps only the last bytes in memory, after "…", cut
// on a character boundary, and the exit status still arrives.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ssh/exec.hpp"
#include "support/temp_dir.hpp"

using namespace sshtest;

TEST(ExecOutputCap, FloodKeepsTheTailOnly) {
  testsupport::SshdFixture sshd;
  util::Runtime rt{2};
  testsupport::TempDir pins{"pins"};
  // 24 MiB of three-byte characters, then a marker: far beyond the cap, and the cut point falls
  // inside a character unless the boundary is respected.
  const std::string cmd =
      "i=0; while [ $i -lt 3 ]; do head -c 2796203 /dev/zero | tr '\\0' 'x' | sed 's/x/\\xe2\\x82\\xac/g'"
      "; i=$((i+1)); done; printf 'THE-END'; exit 3";
  auto r = run_sync(rt, ssh::exec(password_target(sshd), cmd, pins / "kh.json", ssh::ConnectLimits{}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_status, 3u);
  ASSERT_TRUE(r->output.starts_with("\xe2\x80\xa6")) << r->output.substr(0, 16);
  EXPECT_LE(r->output.size(), ssh::kExecOutputCap + 3);
  EXPECT_GT(r->output.size(), ssh::kExecOutputCap - 4);
  EXPECT_TRUE(r->output.ends_with("THE-END"));
  // Every kept character after the mark is whole.
  EXPECT_TRUE(r->output.substr(3).starts_with("\xe2\x82\xac"));
  EXPECT_EQ(r->output.find("\xef\xbf\xbd"), std::string::npos);
}

TEST(ExecOutputCap, OutputBelowTheCapIsUnchanged) {
  testsupport::SshdFixture sshd;
  util::Runtime rt{2};
  testsupport::TempDir pins{"pins"};
  auto r = run_sync(rt, ssh::exec(password_target(sshd), "printf 'a\\nb'; printf ' err' >&2",
                                  pins / "kh.json", ssh::ConnectLimits{}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output, "a\nb err");
  EXPECT_EQ(r->exit_status, 0u);
}
