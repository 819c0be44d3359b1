// Build step: packs the front-end's distribution folder into the generated asset table.
//   brevane_asset_pack DIST_DIR OUT.cpp
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/pack.hpp"

// Exits with 2 for wrong arguments and 1 when packing or writing fails, so a build can stop on
// either.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DIST_DIR OUT.cpp\n", argv[0]);
    return 2;
  }
  auto pack = assets::pack_folder(argv[1]);
  if (!pack) {
    std::fprintf(stderr, "asset pack: %s\n", pack.error().message.c_str());
    return 1;
  }
  const std::string source = assets::generate_source(*pack);
  const std::filesystem::path out = argv[2];
  // Writing beside the target and renaming at the end means a failed write leaves the previous
  // output untouched. The inner block closes the stream before the rename.
  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << source;
    // Buffered data may fail only when it reaches the disk, so the stream is checked after
    // flushing.
    if (!f.flush()) {
      std::fprintf(stderr, "asset pack: cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "asset pack: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
    return 1;
  }
  std::size_t plain = 0, stored = 0;
  for (const auto& f : pack->files) {
    plain += f.plain.size();
    stored += f.brotli.size();
  }
  std::printf("asset pack: %zu files, %zu bytes stored, %zu plain, %zu script digests\n", pack->files.size(), stored,
              plain, pack->script_digests.size());
  return 0;
}
