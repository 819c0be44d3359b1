/*
 * Checks the ZIP writer and the document templates from outside, by having unzip, zipinfo and
 * Python's own readers open what was written. The ZIP test covers the container alone; the later
 * tests build on it, since the docx, xlsx and pptx documents are ZIP archives too. Documents are
 * made in a temporary folder through makeDocument, with the kind looked up by id, and the returned
 * path is then handed to the outside tools. The remaining tests cover how a given name becomes a
 * file name and which kinds are offered.
 */
#include "tools/templates.hpp"

#include <gtest/gtest.h>

#include "tools/support.hpp"

namespace navrillo {
namespace {

// The list is static because the function returns a reference into it; with a local list the
// callers' references would dangle. An unknown id throws, which fails the calling test.
const DocumentTemplates::Kind& kindOf(const char* id) {
  static QList<DocumentTemplates::Kind> all = DocumentTemplates::kinds();
  for (const auto& k : all)
    if (k.id == QLatin1String(id)) return k;
  throw std::runtime_error("no kind");
}

// An import that fails makes Python exit with a nonzero code, which reads as false here.
bool hasPython(const char* module) {
  int code = -1;
  test::run("/usr/bin/python3", {"-c", QStringLiteral("import %1").arg(QLatin1String(module))}, &code);
  return code == 0;
}

TEST(Zip, CrcAndLayoutAreThoseOfTheStandardReaders) {
  EXPECT_EQ(Zip::crc32({}), 0u);
  EXPECT_EQ(Zip::crc32("123456789"), 0xCBF43926u);  // the check value of the ZIP polynomial
  // Lines are trimmed one by one while blank lines inside the text stay: " x ", tab-y-tab, "" and
  // " z" become x, y, an empty line and z.
  EXPECT_EQ(Zip::Entry::fromText("a", " x \n\ty\t\n\n z").data, QByteArray("x\ny\n\nz"));
  QTemporaryDir dir;
  const QString path = dir.filePath("t.zip");
  // The second entry is longer than 65535 bytes, so a length kept in 16 bits would show, and the
  // third has no data at all.
  const QList<Zip::Entry> entries = {
      {"first.txt", "hello"}, {"dir/second.bin", QByteArray(70000, '\x01')}, {"empty", {}}};
  ASSERT_TRUE(Zip::write(entries, path).has_value());
  EXPECT_FALSE(Zip::write(entries, path).has_value());  // never replaces a file
  int code = -1;
  test::run("unzip", {"-tq", path}, &code);
  EXPECT_EQ(code, 0);
  // zipinfo: method "stor", date 1980-01-01 00:00, entries in the order given.
  const QStringList listing = QString::fromUtf8(test::run("unzip", {"-Z", "-T", path})).split('\n');
  QStringList names;
  // The listing also has header and total lines; only entry lines carry the method. The name is
  // taken as the last space-separated field, so the entry names above must hold no spaces.
  for (const QString& line : listing) {
    if (!line.contains(" stor ")) continue;
    EXPECT_TRUE(line.contains("19800101.000000")) << line.toStdString();
    names << line.section(' ', -1);
  }
  EXPECT_EQ(names, QStringList({"first.txt", "dir/second.bin", "empty"}));
  const QByteArray py =
      test::run("/usr/bin/python3",
                {"-c",
                 "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(z.testzip()); "
                 "print([(i.filename,i.date_time,i.compress_type,len(z.read(i))) for i in z.infolist()])",
                 path});
  // None means that testzip found no entry with a wrong checksum. The 0 after the date is the
  // stored method, and the last number is the length actually read back.
  EXPECT_EQ(py,
            "None\n[('first.txt', (1980, 1, 1, 0, 0, 0), 0, 5), ('dir/second.bin', (1980, 1, 1, 0, 0, 0), 0, "
            "70000), ('empty', (1980, 1, 1, 0, 0, 0), 0, 0)]\n");
}

TEST(DocumentTemplates, NewDocumentsHaveTheirSizesAndOpenInIndependentReaders) {
  QTemporaryDir dir;
  // The sizes are exact, so a change to a template's content, even by one byte, has to be entered
  // here as well.
  const struct {
    const char* id;
    qint64 size;
  } cases[] = {{"txt", 0}, {"rtf", 78}, {"docx", 1255}, {"xlsx", 2197}, {"pptx", 6963}};
  QHash<QString, QString> made;
  for (const auto& c : cases) {
    const auto url = DocumentTemplates::makeDocument(kindOf(c.id), dir.path(), "untitled");
    ASSERT_TRUE(url.has_value()) << c.id;
    EXPECT_EQ(*url, dir.filePath(QStringLiteral("untitled.") + c.id));
    EXPECT_EQ(QFileInfo(*url).size(), c.size) << c.id;
    made[c.id] = *url;
    // Only the three ZIP-based kinds are above 100 bytes; txt (0) and rtf (78) are not archives
    // and would fail unzip.
    if (c.size > 100) {
      int code = -1;
      test::run("unzip", {"-tq", *url}, &code);
      EXPECT_EQ(code, 0) << c.id;
    }
  }
  const QByteArray rtf = test::readFile(made["rtf"]);
  EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1254\\cocoartf2761\n"));
  EXPECT_TRUE(rtf.endsWith("\\f0\\fs24 \n}"));
  // The names come in archive order. Without trimmed() the final newline would make last() an
  // empty string.
  const QString ppt = QString::fromUtf8(test::run("unzip", {"-Z1", made["pptx"]})).trimmed();
  EXPECT_EQ(ppt.split('\n').first(), "[Content_Types].xml");
  EXPECT_EQ(ppt.split('\n').last(), "ppt/theme/theme1.xml");

  if (hasPython("docx")) {
    const QByteArray out = test::run(
        "/usr/bin/python3",
        {"-c", "import sys,docx; d=docx.Document(sys.argv[1]); print(len(d.paragraphs))", made["docx"]});
    EXPECT_EQ(out, "1\n");
  } else {
    // A missing module fails the test instead of skipping it, and the xlsx check below still runs.
    ADD_FAILURE() << "python3-docx is not installed (scripts/debian-packages.txt lists it)";
  }
  if (hasPython("openpyxl")) {
    const QByteArray out =
        test::run("/usr/bin/python3",
                  {"-c", "import sys,openpyxl; w=openpyxl.load_workbook(sys.argv[1]); print(w.sheetnames)",
                   made["xlsx"]});
    EXPECT_EQ(out, "['Sayfa1']\n");
  } else {
    ADD_FAILURE() << "python3-openpyxl is not installed (scripts/debian-packages.txt lists it)";
  }
}

TEST(DocumentTemplates, NamesAreCheckedAndMadeUnique) {
  QTemporaryDir dir;
  const auto& word = kindOf("docx");
  // The rows share one folder, so their order matters. "Report.docx" loses its extension, meets
  // the file of the first row and becomes "Report 2.docx". The extension is matched by case, so
  // "Report.DOCX" keeps its ending and gets another.
  const struct {
    const char* given;
    const char* file;
  } names[] = {{"Report", "Report.docx"},
               {"Report.docx", "Report 2.docx"},
               {"Report.DOCX", "Report.DOCX.docx"},
               {"  spaced  ", "spaced.docx"}};
  for (const auto& n : names) {
    const auto url = DocumentTemplates::makeDocument(word, dir.path(), n.given);
    ASSERT_TRUE(url.has_value()) << n.given;
    EXPECT_EQ(FileSystemService::lastComponent(*url), n.file);
  }
  for (const char* bad : {"", "   ", "a/b", ".hidden"}) {
    const auto url = DocumentTemplates::makeDocument(word, dir.path(), bad);
    ASSERT_FALSE(url.has_value()) << bad;
    EXPECT_EQ(url.error().localizedDescription(), "That name can’t be used.");
  }
  // The name "x" is acceptable, so the error can only come from the kind's id.
  const auto unknown = DocumentTemplates::makeDocument({"odt", "odt", "", "", {}}, dir.path(), "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().localizedDescription(), "unsupported template");
  // Every numbered variant taken: the write fails because the file exists.
  const auto& text = kindOf("txt");
  test::writeFile(dir.filePath("full.txt"));
  // With full.txt this makes 999 files, up to "full 999.txt".
  for (int n = 2; n <= 999; ++n) test::writeFile(dir.filePath(QStringLiteral("full %1.txt").arg(n)));
  EXPECT_FALSE(DocumentTemplates::makeDocument(text, dir.path(), "full").has_value());
}

TEST(DocumentTemplates, OfficeKindsNeedAnApplication) {
  auto ids = [](const QList<DocumentTemplates::Kind>& kinds) {
    QStringList out;
    for (const auto& k : kinds) out << k.id;
    return out;
  };
  // The plain kinds are offered even when the predicate refuses every type.
  EXPECT_EQ(ids(DocumentTemplates::available([](const QString&) { return false; })),
            QStringList({"txt", "rtf"}));
  EXPECT_EQ(ids(DocumentTemplates::available([](const QString& t) { return t.contains("spreadsheetml"); })),
            QStringList({"txt", "rtf", "xlsx"}));
  EXPECT_EQ(DocumentTemplates::kinds().size(), 5);
  EXPECT_EQ(kindOf("pptx").labelKey, "new.powerpoint");
}

}  // namespace
}  // namespace navrillo
