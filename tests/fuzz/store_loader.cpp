// Fuzz target: the store loader on an arbitrary store file. Loading never fails or crashes; it
// either reads the file, or keeps its bytes in a recovery copy, or blocks writes, and whatever it
// keeps as the store saves and loads back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/store.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/bv-fuzz-store.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made) std::abort();
    return fs::path(made);
  }();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
  {
    std::ofstream f(dir / "brevane-store.json", std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  Store s = Store::load(dir);
  if (!s.writes_blocked) {
    // What was kept (read or recovered) saves, and loads back to the same store.
    if (!s.save()) std::abort();
    Store again = Store::load(dir);
    if (again.preserved_unreadable || again.writes_blocked) std::abort();
    if (rec::to_compact(again) != rec::to_compact(s)) std::abort();
  }
  return 0;
}
