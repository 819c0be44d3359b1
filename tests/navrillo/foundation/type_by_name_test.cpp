// File types by name through the pattern shapes: a listing asks Qt once per shape, and every name
// must still get what Qt says of it alone, whichever name of its shape came first.
#include "foundation/type_by_name.hpp"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>

namespace navrillo {
namespace {

// Names that share an ending with a name whose type comes from another kind of pattern: whole
// names, prefixes, wildcards, a pattern's middle, two-part suffixes, case, and names whose lower
// case is longer.
const QStringList kTypedNames = {
    "a.txt",
    "README.txt",
    "readme",
    "Makefile",
    "makefile.txt",
    "GNUmakefile",
    "CMakeLists.txt",
    "DMakeLists.txt",
    "meson.build",
    "x.build",
    "a.gz",
    "x.tar.gz",
    "x.TAR.GZ",
    "a.tar",
    "libfoo.so.1",
    "libfoo.so",
    "a.1",
    "a.10",
    "a.C",
    "a.c",
    "a.cpp",
    "a.CPP",
    "backup~",
    "file.txt~",
    "123.vdr",
    "1234.vdr",
    "x.anim1",
    "x.anim",
    "core",
    "core.txt",
    "copying",
    "COPYING.md",
    "notes",
    ".hidden",
    ".txt",
    "ＩＮＳＴＡＬＬ",
    "İnstall",
    "İ.txt",
    "a.İtxt",
    "sconscript.py",
    "x,v",
    "x%",
    "file 1.txt",
    "file 2.TXT",
    "no extension",
    "trailing.",
    "a..txt",
    "x.7z.001",
};

TEST(TypeByName, EveryNameGetsQtsOwnTypeWhicheverNameOfItsShapeCameFirst) {
  const TypePatterns patterns = TypePatterns::fromDatabase();
  QStringList reversed = kTypedNames;
  std::reverse(reversed.begin(), reversed.end());
  int shared = 0;
  for (const QStringList& order : {kTypedNames, reversed}) {
    TypeLookup lookup(&patterns);
    for (const QString& name : order) EXPECT_EQ(lookup(name), TypeLookup::direct(name)) << name.toStdString();
  }
  for (const QString& name : kTypedNames)
    if (patterns.shape(name)) ++shared;
  // Most names of a folder take the shared way (else the cache does nothing).
  EXPECT_GT(shared, kTypedNames.size() / 3);
  EXPECT_EQ(patterns.shape("file 1.txt"), patterns.shape("other name.txt"));
}

// Pattern kinds taken apart on a set of their own: what each kind makes a name depend on.
TEST(TypeByName, ShapesFollowThePatternKinds) {
  const TypePatterns patterns(
      {"*.txt", "*.tar.gz", "*.gz", "readme*", "Makefile", "*.[1-9]", "*.so.[0-9]*", "[0-9][0-9].vdr", "*~"});
  struct Case {
    const char* name;
    std::optional<QString> shape;
  } cases[] = {
      {"a.txt", ".txt"},      {"B.TXT", ".TXT"},      {"x.tar.gz", ".tar.gz"},
      {"x.gz", ".gz"},        {"x.targz", QString()}, {"README.txt", {}},
      {"makefile", {}},       {"makefile.c", {}},     {"a.7", {}},
      {"a.77", QString()},    {"lib.so.3.txt", {}},   {"12.vdr", {}},
      {"123.vdr", QString()}, {"a.txt~", "~"},        {"plain", QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(patterns.shape(c.name), c.shape) << c.name;
}

}  // namespace
}  // namespace navrillo
