// Fuzz target: the folder notes' file and the notes' file on whatever a damaged or foreign file
// holds. A file either reads as notes or is refused; notes read back the same once written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "inspectors/notes_store.hpp"
#include "tools/folder_notes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto notes = navrillo::FolderNotesStore::decode(bytes)) {
    const auto again = navrillo::FolderNotesStore::decode(navrillo::FolderNotesStore::encode(*notes));
    if (!again || again->size() != notes->size()) std::abort();
    for (qsizetype i = 0; i < notes->size(); ++i)
      if ((*again)[i].id != (*notes)[i].id || (*again)[i].text != (*notes)[i].text ||
          (*again)[i].modified != (*notes)[i].modified || (*again)[i].colorIndex != (*notes)[i].colorIndex)
        std::abort();
  }
  if (const auto notes = navrillo::NotesStore::decode(bytes)) {
    const auto again = navrillo::NotesStore::decode(navrillo::NotesStore::encode(*notes));
    if (!again || again->size() != notes->size()) std::abort();
    for (qsizetype i = 0; i < notes->size(); ++i)
      if ((*again)[i].id != (*notes)[i].id || (*again)[i].text != (*notes)[i].text ||
          (*again)[i].modified != (*notes)[i].modified)
        std::abort();
  }
  return 0;
}
