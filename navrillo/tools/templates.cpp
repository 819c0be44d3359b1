/*
 * Builds blank text, RTF, Word, Excel and PowerPoint documents entirely in memory and saves each
 * one to a newly created file. makeDocument cleans the requested name, picks a path and chooses
 * the bytes: nothing for text, a fixed string for RTF, and a ZIP package for the three Office
 * formats. For those, package assembles XML parts from the small string builders, Zip::archive
 * lays them out uncompressed, and writeNew puts the result on disk. The parts refer to each other
 * by path and relationship id, so a renamed part has to change in the content types, in the
 * relationships and in its own entry together. A separate path, available, decides which kinds to
 * offer by looking for handlers in the desktop's MIME association files.
 */
#include "tools/templates.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include "foundation/native_path.hpp"

namespace navrillo {
namespace {

const QString kSchemas = QStringLiteral("http://schemas.openxmlformats.org");
const QString kDeclaration = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
const QString kOffice = QStringLiteral("application/vnd.openxmlformats-officedocument.");

QString joinLines(const QStringList& lines) {
  return lines.join(QLatin1Char('\n'));
}

// Pairs a part name with its content type. Part names here start with a slash
// ("/word/document.xml") while the ZIP entry paths do not. The .rels parts need no override
// because the default for that extension covers them; a main part does, since the default for xml
// gives only the generic type. Values go in unescaped, so they must already be valid XML attribute
// text.
QString contentTypes(const QList<std::pair<QString, QString>>& overrides) {
  QStringList l{
      kDeclaration, QStringLiteral(R"(<Types xmlns="%1/package/2006/content-types">)").arg(kSchemas),
      QStringLiteral(
          R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"),
      QStringLiteral(R"(<Default Extension="xml" ContentType="application/xml"/>)")};
  for (const auto& [part, type] : overrides)
    l << QStringLiteral(R"(<Override PartName="%1" ContentType="%2"/>)").arg(part, type);
  l << QStringLiteral("</Types>");
  return joinLines(l);
}

// One link between parts: type holds only the last segment of the relationship type, such as
// "slideMaster", and target is relative to the folder of the part that owns the link.
struct Rel {
  QString id, type, target;
};

// Serves both the package's root relationships and those of single parts. The four values are
// filled in by one arg call, so a percent sign inside one of them is not taken for another
// placeholder.
QString relationships(const QList<Rel>& rels) {
  QStringList l{kDeclaration,
                QStringLiteral(R"(<Relationships xmlns="%1/package/2006/relationships">)").arg(kSchemas)};
  for (const Rel& r : rels)
    l << QStringLiteral(
             R"(<Relationship Id="%1" Type="%2/officeDocument/2006/relationships/%3" Target="%4"/>)")
             .arg(r.id, kSchemas, r.type, r.target);
  l << QStringLiteral("</Relationships>");
  return joinLines(l);
}

// The one arg call replaces all three occurrences of %1. Each presentation root element needs
// these declarations, since its content uses the a, r and p prefixes.
QString presentationNamespaces() {
  return QStringLiteral(
             R"(xmlns:a="%1/drawingml/2006/main" xmlns:r="%1/officeDocument/2006/relationships" xmlns:p="%1/presentationml/2006/main")")
      .arg(kSchemas);
}

// slideAttributes is inserted directly after the element name, so a non-empty value must bring its
// own leading space, as the layout's name attribute does; the master passes nothing.
QString emptyShapeTree(const QString& slideAttributes) {
  return QStringLiteral(
             R"(<p:cSld%1><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/></p:spTree></p:cSld>)")
      .arg(slideAttributes);
}

QString theme() {
  QString colors = QStringLiteral(
      R"(<a:clrScheme name="Tema"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1>)");
  // The order matters: the colour scheme is a fixed sequence in the schema, with dk1 and lt1
  // already written above, then dk2, lt2, the six accents and the two link colours. Each name
  // becomes the element's own tag.
  const std::pair<const char*, const char*> srgb[] = {
      {"dk2", "44546A"},     {"lt2", "E7E6E6"},     {"accent1", "4472C4"}, {"accent2", "ED7D31"},
      {"accent3", "A5A5A5"}, {"accent4", "FFC000"}, {"accent5", "5B9BD5"}, {"accent6", "70AD47"},
      {"hlink", "0563C1"},   {"folHlink", "954F72"}};
  for (const auto& [name, value] : srgb)
    colors += QStringLiteral(R"(<a:%1><a:srgbClr val="%2"/></a:%1>)")
                  .arg(QLatin1String(name), QLatin1String(value));
  colors += QStringLiteral("</a:clrScheme>");
  const QString fonts = QStringLiteral(
      R"(<a:fontScheme name="Tema"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme>)");
  // phClr is a placeholder that takes the colour of whatever shape applies the style, so a single
  // fill can serve every slot.
  const QString fill = QStringLiteral(R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>)");
  // Fill, line, effect and background lists each hold three entries because the format requires at
  // least three of each; plain repeats satisfy it.
  const QString format = QStringLiteral(R"(<a:fmtScheme name="Tema"><a:fillStyleLst>)") + fill.repeated(3) +
                         QStringLiteral("</a:fillStyleLst><a:lnStyleLst>") +
                         (QStringLiteral("<a:ln>") + fill + QStringLiteral("</a:ln>")).repeated(3) +
                         QStringLiteral("</a:lnStyleLst><a:effectStyleLst>") +
                         QStringLiteral("<a:effectStyle><a:effectLst/></a:effectStyle>").repeated(3) +
                         QStringLiteral("</a:effectStyleLst><a:bgFillStyleLst>") + fill.repeated(3) +
                         QStringLiteral("</a:bgFillStyleLst></a:fmtScheme>");
  return joinLines({kDeclaration,
                    QStringLiteral(R"(<a:theme xmlns:a="%1/drawingml/2006/main" name="Tema">)").arg(kSchemas),
                    QStringLiteral("<a:themeElements>"), colors, fonts, format,
                    QStringLiteral("</a:themeElements>"), QStringLiteral("</a:theme>")});
}

// Appends the lowest width bytes of value, least significant first: 0x04034b50 with width 4 gives
// 50 4b 03 04. Higher bits are dropped silently, so a value written with width 2 must stay below
// 65536.
void putLE(QByteArray& out, quint32 value, int width) {
  for (int i = 0; i < width; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// Writes bytes to a new file; an existing file at the path is never replaced.
FsResult<void> writeNew(const QString& path, const QByteArray& bytes) {
  // O_EXCL makes the check for an existing file and the creation one step, so a file that appears
  // after the caller picked the path causes an error here instead of being overwritten.
  const int fd = ::open(NativePath::encode(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return std::unexpected(FileSystemError::platform(
        errno, QStringLiteral("“%1” could not be created").arg(FileSystemService::lastComponent(path))));
  qsizetype done = 0;
  // write may accept fewer bytes than asked, so the loop continues from done. With empty input it
  // never runs and a zero-byte file remains, which is what the text template needs.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0) {
      // Interrupted before anything was written: done has not moved, so the same range is tried
      // again.
      if (errno == EINTR) continue;
      // Saved first because close can overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileSystemError::platform(
          err, QStringLiteral("“%1” could not be written").arg(FileSystemService::lastComponent(path))));
    }
    done += n;
  }
  // Some file systems report a failed write only at close, so success is not returned until this
  // has passed.
  if (::close(fd) != 0)
    return std::unexpected(FileSystemError::platform(
        errno, QStringLiteral("“%1” could not be written").arg(FileSystemService::lastComponent(path))));
  return {};
}

}  // namespace

// Strips spaces and tabs from both ends of each line but keeps the line breaks, then encodes as
// UTF-8. Indentation in a template therefore never reaches the package, and no final newline is
// added.
Zip::Entry Zip::Entry::fromText(const QString& path, const QString& text) {
  QStringList pieces = text.split(QLatin1Char('\n'));
  for (QString& piece : pieces) {
    qsizetype b = 0, e = piece.size();
    while (b < e && (piece[b] == QLatin1Char(' ') || piece[b] == QLatin1Char('\t'))) ++b;
    while (e > b && (piece[e - 1] == QLatin1Char(' ') || piece[e - 1] == QLatin1Char('\t'))) --e;
    piece = piece.mid(b, e - b);
  }
  return {path, pieces.join(QLatin1Char('\n')).toUtf8()};
}

// The inner call with Z_NULL yields zlib's starting value. The leading :: is needed to reach
// zlib's function, as the plain name would find this member. The length is passed as uInt, so data
// must be smaller than 4 GiB.
quint32 Zip::crc32(const QByteArray& data) {
  return quint32(
      ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// body gathers each local header with its name and data, while directory gathers the matching
// central records; the directory follows the body and a 22-byte end record closes the archive. An
// empty list gives just that end record. Sizes and offsets are 32-bit and the entry count 16-bit,
// so input has to stay within those limits.
QByteArray Zip::archive(const QList<Entry>& entries) {
  // Every entry is stored, dated 1980-01-01 00:00:00 (DOS date 33, time 0), names not flagged UTF-8.
  QByteArray body;
  QByteArray directory;
  quint32 offset = 0;
  for (const Entry& e : entries) {
    // The header's length field counts bytes, so the name is encoded before it is measured.
    const QByteArray name = e.path.toUtf8();
    const quint32 crc = crc32(e.data);
    const quint32 size = quint32(e.data.size());
    // The fields the local header and the central header share, from "version needed" on.
    const auto shared = [&](QByteArray& out) {
      putLE(out, 20, 2);
      putLE(out, 0, 2);
      putLE(out, 0, 2);
      putLE(out, 0, 2);
      // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0 +
      // 1 * 32 + 1 = 33.
      putLE(out, 33, 2);
      putLE(out, crc, 4);
      // Compressed and uncompressed size are the same number because the data is stored as it is.
      putLE(out, size, 4);
      putLE(out, size, 4);
      putLE(out, quint32(name.size()), 2);
      putLE(out, 0, 2);
    };
    putLE(body, 0x04034b50, 4);
    shared(body);
    body += name;
    body += e.data;

    putLE(directory, 0x02014b50, 4);
    putLE(directory, 20, 2);
    shared(directory);
    // Central-only fields: comment length, disk number, internal attributes and external
    // attributes, all zero.
    putLE(directory, 0, 2);
    putLE(directory, 0, 2);
    putLE(directory, 0, 2);
    putLE(directory, 0, 4);
    // Still the start of this entry's local header, because offset is advanced only after the
    // record is complete.
    putLE(directory, offset, 4);
    directory += name;
    // The 30 is the 4-byte signature plus the 26 bytes from shared. A first entry with a 19-byte
    // name and 300 bytes of data puts the second at 30 + 19 + 300 = 349.
    offset += 30 + quint32(name.size()) + size;
  }
  QByteArray out = body + directory;
  putLE(out, 0x06054b50, 4);
  putLE(out, 0, 2);
  putLE(out, 0, 2);
  putLE(out, quint32(entries.size()), 2);
  putLE(out, quint32(entries.size()), 2);
  putLE(out, quint32(directory.size()), 4);
  // After the loop offset equals the size of body, which is where the central directory begins.
  putLE(out, offset, 4);
  putLE(out, 0, 2);
  return out;
}

// The archive is complete in memory before the file is created.
FsResult<void> Zip::write(const QList<Entry>& entries, const QString& path) {
  return writeNew(path, archive(entries));
}

// Built on the first call and kept until the program ends, so references to it stay valid. The
// order here is the order available returns.
const QList<DocumentTemplates::Kind>& DocumentTemplates::kinds() {
  static const QList<Kind> all = {
      {"txt", "txt", "new.text", "doc.text", QStringLiteral("text/plain")},
      {"rtf", "rtf", "new.richText", "doc.richtext", QStringLiteral("application/rtf")},
      {"docx", "docx", "new.word", "doc.text.fill", kOffice + QStringLiteral("wordprocessingml.document")},
      {"xlsx", "xlsx", "new.excel", "tablecells.fill", kOffice + QStringLiteral("spreadsheetml.sheet")},
      {"pptx", "pptx", "new.powerpoint", "rectangle.on.rectangle.angled",
       kOffice + QStringLiteral("presentationml.presentation")},
  };
  return all;
}

// Matches the id exactly, including case, and returns a copy, or nullopt for an unknown id.
std::optional<DocumentTemplates::Kind> DocumentTemplates::kind(const QString& id) {
  for (const Kind& k : kinds())
    if (k.id == id) return k;
  return std::nullopt;
}

bool DocumentTemplates::desktopOpens(const QString& mimeType) {
  QStringList files;
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
    files << dir + QStringLiteral("/mimeinfo.cache") << dir + QStringLiteral("/mimeapps.list");
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
    files << dir + QStringLiteral("/mimeapps.list");
  // The equals sign is part of the search text so that a longer type starting with the same
  // characters does not match.
  const QByteArray needle = mimeType.toUtf8() + '=';
  for (const QString& path : files) {
    QFile f(path);
    // A location without such a file is normal and is passed over.
    if (!f.open(QIODevice::ReadOnly)) continue;
    while (!f.atEnd()) {
      const QByteArray line = f.readLine().trimmed();
      // Something must follow the equals sign: a line "application/rtf=writer.desktop;" counts, a
      // bare "application/rtf=" does not. Trimming the newline first is what makes the size test
      // work.
      if (line.startsWith(needle) && line.size() > needle.size()) return true;
    }
  }
  return false;
}

// Text and RTF are offered without asking; the Office kinds need a content type that check
// accepts. An empty opens falls back to desktopOpens, which reads the association files again for
// each kind it is asked about.
QList<DocumentTemplates::Kind> DocumentTemplates::available(const OpensType& opens) {
  const OpensType check = opens ? opens : OpensType(&DocumentTemplates::desktopOpens);
  QList<Kind> out;
  for (const Kind& k : kinds())
    if (k.id == QLatin1String("txt") || k.id == QLatin1String("rtf") ||
        (k.contentType && check(*k.contentType)))
      out.append(k);
  return out;
}

// The text is plain ASCII, with the Turkish code page 1254 declared for what is typed later; fs24
// counts half points, giving 12-point text.
QByteArray DocumentTemplates::rtf() {
  return QByteArrayLiteral(
      "{\\rtf1\\ansi\\ansicpg1254\\cocoartf2761\n{\\fonttbl\\f0\\fnil Helvetica;}\n\\f0\\fs24 \n}");
}

// Lists the parts in the order they are stored, content types first and then the root
// relationships that lead to the main part. An unknown id gives an empty list.
QList<Zip::Entry> DocumentTemplates::package(const QString& id) {
  const QString ct = QStringLiteral("[Content_Types].xml");
  const QString rels = QStringLiteral("_rels/.rels");
  if (id == QLatin1String("docx"))
    return {
        Zip::Entry::fromText(
            ct, contentTypes({{"/word/document.xml", kOffice + "wordprocessingml.document.main+xml"}})),
        Zip::Entry::fromText(rels, relationships({{"rId1", "officeDocument", "word/document.xml"}})),
        Zip::Entry::fromText(
            "word/document.xml",
            joinLines(
                {kDeclaration,
                 QStringLiteral(R"(<w:document xmlns:w="%1/wordprocessingml/2006/main">)").arg(kSchemas),
                 "<w:body><w:p/></w:body>", "</w:document>"})),
    };
  // The sheet's r:id in the workbook must equal the id in xl/_rels/workbook.xml.rels. That file's
  // target is resolved from xl/, so "worksheets/sheet1.xml" means xl/worksheets/sheet1.xml.
  if (id == QLatin1String("xlsx"))
    return {
        Zip::Entry::fromText(
            ct, contentTypes({{"/xl/workbook.xml", kOffice + "spreadsheetml.sheet.main+xml"},
                              {"/xl/worksheets/sheet1.xml", kOffice + "spreadsheetml.worksheet+xml"}})),
        Zip::Entry::fromText(rels, relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})),
        Zip::Entry::fromText(
            "xl/workbook.xml",
            joinLines(
                {kDeclaration,
                 QStringLiteral(
                     R"(<workbook xmlns="%1/spreadsheetml/2006/main" xmlns:r="%1/officeDocument/2006/relationships">)")
                     .arg(kSchemas),
                 R"(<sheets><sheet name="Sayfa1" sheetId="1" r:id="rId1"/></sheets>)", "</workbook>"})),
        Zip::Entry::fromText("xl/_rels/workbook.xml.rels",
                             relationships({{"rId1", "worksheet", "worksheets/sheet1.xml"}})),
        Zip::Entry::fromText(
            "xl/worksheets/sheet1.xml",
            joinLines({kDeclaration,
                       QStringLiteral(R"(<worksheet xmlns="%1/spreadsheetml/2006/main">)").arg(kSchemas),
                       "<sheetData/>", "</worksheet>"})),
    };
  // The presentation has no slides, but it still needs the chain from presentation to master, and
  // from master to layout and theme, with the layout pointing back to its master. Targets starting
  // with "../" climb out of the owning part's folder. The slide size is in units of 914400 per
  // inch: 12192000 by 6858000 is about 13.33 by 7.5 inches.
  if (id == QLatin1String("pptx")) {
    const QString ns = presentationNamespaces();
    return {
        Zip::Entry::fromText(
            ct, contentTypes({
                    {"/ppt/presentation.xml", kOffice + "presentationml.presentation.main+xml"},
                    {"/ppt/slideMasters/slideMaster1.xml", kOffice + "presentationml.slideMaster+xml"},
                    {"/ppt/slideLayouts/slideLayout1.xml", kOffice + "presentationml.slideLayout+xml"},
                    {"/ppt/theme/theme1.xml", kOffice + "theme+xml"},
                })),
        Zip::Entry::fromText(rels, relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}})),
        Zip::Entry::fromText(
            "ppt/presentation.xml",
            joinLines({kDeclaration, QStringLiteral("<p:presentation %1>").arg(ns),
                       R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)",
                       R"(<p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/>)",
                       "</p:presentation>"})),
        Zip::Entry::fromText("ppt/_rels/presentation.xml.rels",
                             relationships({{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"}})),
        Zip::Entry::fromText(
            "ppt/slideMasters/slideMaster1.xml",
            joinLines(
                {kDeclaration, QStringLiteral("<p:sldMaster %1>").arg(ns), emptyShapeTree({}),
                 R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)",
                 R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)",
                 "</p:sldMaster>"})),
        Zip::Entry::fromText("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                             relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                            {"rId2", "theme", "../theme/theme1.xml"}})),
        Zip::Entry::fromText(
            "ppt/slideLayouts/slideLayout1.xml",
            joinLines({kDeclaration, QStringLiteral(R"(<p:sldLayout %1 type="blank">)").arg(ns),
                       emptyShapeTree(QStringLiteral(" name=\"Boş\"")),
                       "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>", "</p:sldLayout>"})),
        Zip::Entry::fromText("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                             relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})),
        Zip::Entry::fromText("ppt/theme/theme1.xml", theme()),
    };
  }
  return {};
}

// Returns the path actually written, which can differ from the requested name, so callers should
// use it and not rebuild it.
FsResult<QString> DocumentTemplates::makeDocument(const Kind& kind, const QString& folder,
                                                  const QString& name) {
  const QString trimmed = name.trimmed();
  // A slash would point into another folder, a leading dot would hide the file or form "..", and a
  // NUL would cut the path short in the system call.
  if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('.')) ||
      trimmed.contains(QChar(0)))
    return std::unexpected(FileSystemError::operationFailed(QStringLiteral("That name can’t be used.")));
  const QString suffix = QLatin1Char('.') + kind.ext;
  // The comparison is case-sensitive: for docx, "report" becomes "report.docx", "report.docx" is
  // kept, and "report.DOCX" becomes "report.DOCX.docx".
  const QString fileName = trimmed.endsWith(suffix) ? trimmed : trimmed + suffix;
  const QString target = FileSystemService::uniqueURL(QDir::cleanPath(folder + QLatin1Char('/') + fileName));
  FsResult<void> written;
  if (kind.id == QLatin1String("txt"))
    written = writeNew(target, {});
  else if (kind.id == QLatin1String("rtf"))
    written = writeNew(target, rtf());
  else if (kind.id == QLatin1String("docx") || kind.id == QLatin1String("xlsx") ||
           kind.id == QLatin1String("pptx"))
    written = Zip::write(package(kind.id), target);
  else
    return std::unexpected(FileSystemError::operationFailed(QStringLiteral("unsupported template")));
  if (!written) return std::unexpected(written.error());
  return target;
}

}  // namespace navrillo
