// The notes window's list adapters through the shared table of list changes.
#include <gtest/gtest.h>

#include "inspectors/detail/note_lists.hpp"
#include "inspectors/support.hpp"
#include "keyed_list_cases.hpp"

namespace navrillo {
namespace {

using test::keyId;
using test::runKeyedAdapter;
using test::word;

// Each test hands runKeyedAdapter a list model and two lambdas: one builds a record from a key and
// a version, the other turns such a record back into the word for that key and version. The stores
// are there because the models are constructed over them.
class NoteAdapters : public test::ViewFixture {
 protected:
  NotesStore notes{p("notes.json"), clock};
  FolderNotesStore folderNotes{p("folder-notes.json"), clock};
};

TEST_F(NoteAdapters, Notes) {
  NotesListModel model(notes, texts);
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        Note n;
        n.id = keyId(key);
        n.text = key + "\n" + QString::number(version);
        return n;
      },
      [](const Note& n) { return word(n.text.section('\n', 0, 0), n.text.section('\n', 1, 1).toInt()); });
}

TEST_F(NoteAdapters, FolderNotes) {
  FolderNotesListModel model(folderNotes);
  runKeyedAdapter(
      model,
      [](const QString& key, int version) {
        FolderNote n;
        n.id = keyId(key);
        // The key travels in the path and the version in the text: "a" at version 2 is "/d/a" with
        // "2", and mid(3) below drops "/d/" again.
        n.folderPath = "/d/" + key;
        n.text = QString::number(version);
        return n;
      },
      [](const FolderNote& n) { return word(n.folderPath.mid(3), n.text.toInt()); });
}

}  // namespace
}  // namespace navrillo
