// Fuzz target: the server files model's decoders on whatever reply value the core passes on from a
// server (names, sizes, times and flags of any type and size). A decoded listing keeps every row the
// reply held, each with its own name and path; a size or time past 64 bits is the largest value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "embedding/server_files_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
  if (auto rows = navrillo::decodeRows(json)) {
    for (const navrillo::NativeFileRow& r : *rows) {
      // Every decoded name either stands as one component or is refused as a target.
      const bool single = navrillo::isSingleName(r.name);
      if (single != navrillo::childPath(QStringLiteral("/srv"), r.name).has_value()) std::abort();
    }
    (void)navrillo::NativeServerFilesModel::sorted(*rows);
  }
  (void)navrillo::decodePermissions(json);
  (void)navrillo::decodeText(json);
  return 0;
}
