// The import refuses a bundle whose key derivation asks for more memory than the machine has
// available, before it derives anything, and names the derivation as a stage of its progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_support.hpp"
#include "support/local_installation.hpp"

namespace import_memory {

using nlohmann::json;

const std::string kMemPw = "memory test password";

// The bundle with its header's memory cost replaced (the payload no longer opens under it, but
// the import must not get that far).
std::string with_memory_cost(const std::string& bundle, std::uint32_t kib) {
  // The header's length is a big-endian 32-bit number in bytes 9 to 12, so 0, 0, 1, 44 means 300.
  // The casts through uint8_t keep a byte above 127 from being sign-extended. The header starts at
  // byte 13 and the payload follows it.
  const std::uint32_t len = (std::uint32_t(std::uint8_t(bundle[9])) << 24) |
                            (std::uint32_t(std::uint8_t(bundle[10])) << 16) |
                            (std::uint32_t(std::uint8_t(bundle[11])) << 8) | std::uint8_t(bundle[12]);
  std::string header = bundle.substr(13, len);
  const std::string from = "\"memoryKib\":65536";
  // Relies on the export writing exactly this text: if it is absent, find gives npos and replace
  // throws.
  header.replace(header.find(from), from.size(), "\"memoryKib\":" + std::to_string(kib));
  // The new number can be longer than the old one (1048576 has two digits more than 65536), so the
  // bundle is framed again instead of being patched in place.
  return bundle_test::frame(header, bundle.substr(13 + len));
}

TEST(BackupImportMemory, ADerivationNeedingMoreThanIsAvailableIsRefusedBeforeItStarts) {
  testsupport::TempDir dir;
  testsupport::LocalInstallation local(dir.path());
  auto out = util::run_sync(local.rt,
                            backup::export_backup(local.inst, {backup::BackupMode::password, "m", kMemPw}));
  ASSERT_TRUE(out) << out.error().message;
  const std::string bundle = testsupport::read_file(out->bundle_path);
  testsupport::write_file(dir.path() / "huge.bvbundle", with_memory_cost(bundle, 1048576));
  // Amounts are in KiB while the messages speak of MiB: 1048576 is 1024 MiB and 524288 is 512 MiB.
  // Exactly as much as needed (65536) is enough, and an unknown amount does not block the import.
  struct Case {
    std::string path;
    std::optional<std::uint64_t> available_kib;
    std::string refusal;  // empty: imported
  } cases[] = {
      {(dir.path() / "huge.bvbundle").string(), 524288,
       "this bundle's password needs 1024 MiB of memory to check, and this machine has only 512 MiB "
       "available "
       "\u2014 close other programs or import it on a machine with more memory"},
      {out->bundle_path, 32768,
       "this bundle's password needs 64 MiB of memory to check, and this machine has only 32 MiB available "
       "\u2014 close other programs or import it on a machine with more memory"},
      {out->bundle_path, 65536, ""},
      {out->bundle_path, std::nullopt, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path + " with " + (k.available_kib ? std::to_string(*k.available_kib) : "unknown"));
    std::vector<std::pair<std::string, json>> stages;
    // Both callbacks refer to this round's k and stages, so they are set anew each round, before
    // the import runs.
    local.inst.available_memory = [&] { return k.available_kib; };
    local.inst.progress = [&](std::string_view stage, const json& detail) {
      stages.emplace_back(std::string(stage), detail);
    };
    auto in = util::run_sync(local.rt, backup::import_backup(local.inst, {k.path, std::nullopt, kMemPw}));
    if (!k.refusal.empty()) {
      ASSERT_FALSE(in);
      EXPECT_EQ(in.error().message, k.refusal);
      // Deriving the key is the first stage reported, so an empty list shows that the refusal came
      // before it.
      EXPECT_TRUE(stages.empty()) << "nothing was derived";
      continue;
    }
    ASSERT_TRUE(in) << in.error().message;
    // Three stages are the least that lets the first two and the last be checked separately; those
    // between are left open.
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages[0].first, "deriving key");
    EXPECT_EQ(stages[0].second, (json{{"memoryKib", 65536}, {"iterations", 3}, {"parallelism", 1}}));
    EXPECT_EQ(stages[1].first, "replacing the store");
    EXPECT_EQ(stages.back().first, "done");
  }
}

// The other test substitutes its own figures; this one asks the real machine, so it needs a
// platform where the amount can be read.
TEST(BackupImportMemory, TheMachinesAvailableMemoryIsRead) {
  auto kib = backup::available_memory_kib();
  ASSERT_TRUE(kib);
  EXPECT_GT(*kib, 0u);
}

}  // namespace import_memory
