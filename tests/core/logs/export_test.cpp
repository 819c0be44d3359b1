/*
 * Covers the ways out of the event log: CSV quoting, the table payload built from events, the PDF
 * writer behind its C functions, and the export task that filters, formats and writes a file. The
 * PDF writer takes a path and JSON text and returns null on success, or a message that must be
 * released with bv_pdf_free. Finished PDFs are judged from outside, by running pdftotext and
 * pdfinfo on them or by inflating their streams, so those tools must be installed.
 */
#include "logs/export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "logs/event_log.hpp"
#include "pdf/pdf_table.hpp"
#include "support/memory_host.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The command goes through the shell, and pclose waits for it when p is destroyed. Its exit status
// is dropped, so a command that fails shows up as missing output and not as an error here.
std::string run_capture(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

std::string pdf_text(const std::filesystem::path& pdf) {
  // With -layout the cells of one row stay on one line, which the checks for a time followed by
  // its category rely on. The quotes are needed because some file names contain spaces.
  return run_capture("pdftotext -layout '" + pdf.string() + "' - 2>/dev/null");
}

int pdf_pages(const std::filesystem::path& pdf) {
  auto info = run_capture("pdfinfo '" + pdf.string() + "' 2>/dev/null");
  auto pos = info.find("Pages:");
  // Gives -1 when pdfinfo prints no page count, so a broken PDF fails the comparison instead of
  // throwing. The 6 skips "Pages:", and stoi skips the blanks after it.
  return pos == std::string::npos ? -1 : std::stoi(info.substr(pos + 6));
}

// Turns the C answer into a string, where an empty one means success. The message is copied before
// it is released, and the release also accepts the null of a success.
std::string write_table(const std::filesystem::path& path, const nlohmann::json& table) {
  char* r = bv_pdf_write_table(path.c_str(), table.dump().c_str());
  std::string s = r ? r : "";
  bv_pdf_free(r);
  return s;
}

nlohmann::json rows(int n, int cells = 2) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    nlohmann::json row = nlohmann::json::array();
    for (int c = 0; c < cells; ++c) row.push_back(fmt::format("r{}c{}", i, c));
    out.push_back(row);
  }
  return out;
}

}  // namespace

TEST(CsvExport, QuotingAndFormulaGuard) {
  EXPECT_EQ(logs::csv_field(""), "\"\"");
  // A quote inside a field is doubled, while commas and line feeds stay as they are between the
  // outer quotes.
  EXPECT_EQ(logs::csv_field("say \"hi\", ok\nnext"), "\"say \"\"hi\"\", ok\nnext\"");
  // A spreadsheet may run a field that begins with one of these characters as a formula. The
  // apostrophe goes inside the quotes, in front of the text, so that it is read as plain text.
  for (const char* f : {"=SUM(A1)", "+1", "-2", "@cmd", "\t=1+1", "\r=1+1", "\n=1+1", "\tplain"})
    EXPECT_EQ(logs::csv_field(f), std::string("\"'") + f + "\"");
  // The guard looks at the first character alone: an equals sign after a letter or a space changes
  // nothing.
  for (const char* f : {"a=b", " =1", "x\t=1"}) EXPECT_EQ(logs::csv_field(f), std::string("\"") + f + "\"");
  AppEvent e{"evt-1",  "2026-03-05T14:07:09+00:00", "server", "info", "T \"q\"",
             "l1\nl2", logs::Meta{{"x", 1}}};
  // Rows end in a carriage return and a line feed, but a line feed within a field is kept as it
  // was. The id and the meta are not exported.
  EXPECT_EQ(logs::to_csv({e}),
            "timestamp,category,severity,title,body\r\n"
            "\"2026-03-05T14:07:09+00:00\",\"server\",\"info\",\"T \"\"q\"\"\",\"l1\nl2\"\r\n");
  EXPECT_EQ(logs::to_csv({}), "timestamp,category,severity,title,body\r\n");
}

TEST(PdfPayload, RowsFromEvents) {
  std::vector<AppEvent> events = {
      {"1", "2026-03-05T14:07:09.120+00:00", "server", "warn", "Disk", "", std::nullopt},
      {"2", "2026-03-05T14:07:10+00:00", "team", "info", "Sign-in", "by ana", std::nullopt}};
  auto p = logs::pdf_payload(events);
  EXPECT_EQ(p["title"], "Brevane — event log");
  EXPECT_EQ(p["subtitle"], "2 events");
  // The time loses its fraction and its offset, and the T becomes a space.
  EXPECT_EQ(p["rows"][0], nlohmann::json({"2026-03-05 14:07:09", "server", "warn", "Disk"}));
  EXPECT_EQ(p["rows"][1][3], "Sign-in — by ana");
  EXPECT_EQ(logs::pdf_payload({})["subtitle"], "0 events");
}

TEST(PdfTableWriter, PagesHeadersAndTruncation) {
  TempDir tmp;
  nlohmann::json base = {{"title", "Inventory"}, {"subtitle", "sub"}, {"headers", {"Name", "Value"}}};
  struct Case {
    const char* name;
    nlohmann::json table;
    int pages;
  };
  // The table is taken by value, so base stays the same for the next case. A null value removes
  // the key, which is how the cases without headers are made.
  auto with = [&](nlohmann::json t, const char* key, nlohmann::json v) {
    if (v.is_null())
      t.erase(key);
    else
      t[key] = v;
    return t;
  };
  // These are the edges of a page: 51 rows fit below a header line and 52 fit without one. One row
  // more starts a second page.
  std::vector<Case> cases = {
      {"empty rows", with(base, "rows", nlohmann::json::array()), 1},
      {"51 rows", with(base, "rows", rows(51)), 1},
      {"52 rows", with(base, "rows", rows(52)), 2},
      {"52 rows without headers", with(with(base, "rows", rows(52)), "headers", nullptr), 1},
      {"53 rows without headers", with(with(base, "rows", rows(53)), "headers", nullptr), 2},
  };
  for (const auto& c : cases) {
    auto out = tmp / (std::string(c.name) + ".pdf");
    ASSERT_EQ(write_table(out, c.table), "") << c.name;
    EXPECT_EQ(pdf_pages(out), c.pages) << c.name;
  }
  auto text = pdf_text(tmp / "52 rows.pdf");
  // Headers are drawn in capitals, so "Name" is searched for as "NAME". The last of the 52 rows is
  // r51, and finding it shows that the page break loses no row.
  EXPECT_NE(text.find("NAME"), std::string::npos);
  EXPECT_NE(text.find("r51c1"), std::string::npos);
  EXPECT_NE(text.find("page 2"), std::string::npos);
  EXPECT_NE(pdf_text(tmp / "empty rows.pdf").find("page 1"), std::string::npos);

  // Short rows leave blanks, long rows draw only the columns there are, wide cells end in "…",
  // a widths array of the wrong length is ignored, and a missing title is "Brevane".
  nlohmann::json odd = {
      {"headers", {"A", "B"}},
      {"widths", {1.0}},
      {"rows", {{"only"}, {"x", "y", "dropped-cell"}, {"w", std::string(400, 'W') + "TAIL"}}}};
  ASSERT_EQ(write_table(tmp / "odd.pdf", odd), "");
  auto t = pdf_text(tmp / "odd.pdf");
  EXPECT_NE(t.find("Brevane"), std::string::npos);
  EXPECT_NE(t.find("only"), std::string::npos);
  EXPECT_EQ(t.find("dropped-cell"), std::string::npos);
  // The cut cell keeps its whole text for extraction, but its glyphs end inside the column
  // (297.64 + 255.64 - 6 points); the page image shows the "…".
  auto bbox = run_capture("pdftotext -bbox '" + (tmp / "odd.pdf").string() + "' - 2>/dev/null");
  auto w = bbox.find(std::string(20, 'W'));
  ASSERT_NE(w, std::string::npos);
  // Each word in the -bbox output follows the attributes of its own box, so searching backwards
  // from the text finds the xMax that belongs to it.
  auto xmax_at = bbox.rfind("xMax=\"", w);
  ASSERT_NE(xmax_at, std::string::npos);
  double xmax = std::stod(bbox.substr(xmax_at + 6));
  // The upper bound comes to 547.78 points, half a point of slack included. The lower one, 42 +
  // 255.64 = 297.64, is the left edge of the second column, so the cell must really reach into its
  // column.
  EXPECT_LE(xmax, 42 + 511.28 - 6 + 0.5);
  EXPECT_GT(xmax, 42 + 511.28 / 2);
}

// How many texts the PDF draws cut: pango puts a cut text's "…" in a span that carries the whole
// text for extraction (so pdftotext still reads it whole), and cairo writes each as one ActualText.
int cut_texts(const std::filesystem::path& pdf) {
  const std::string bytes = read_file(pdf);
  int n = 0;
  // The search also stops at the tail of each "endstream". What follows there is not compressed
  // data, so uncompress refuses it and the loop moves on.
  for (std::size_t at = bytes.find("stream\n"); at != std::string::npos; at = bytes.find("stream\n", at + 1)) {
    const auto begin = at + 7, end = bytes.find("endstream", begin);
    if (end == std::string::npos) break;
    // Room for 1 MiB of inflated data. A stream that needs more makes uncompress fail and is not
    // counted, so PDFs checked here should stay small.
    std::string out(1 << 20, '\0');
    uLongf size = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data() + begin),
                   end - begin) != Z_OK)
      continue;
    // uncompress has put the real length into size; cutting the buffer to it keeps the search
    // within the data.
    out.resize(size);
    for (auto p = out.find("/ActualText"); p != std::string::npos; p = out.find("/ActualText", p + 1)) ++n;
  }
  return n;
}

// The event log's narrow columns fit their longest texts in the fonts that fontconfig gives here
// (the monospace substitute is wider than the one the shares were made for): no time, category,
// severity or header is cut, and the event column gives up the room.
TEST(PdfTableWriter, NarrowColumnsFitTheirTextsInTheFontsUsedHere) {
  TempDir tmp;
  std::vector<AppEvent> events = {
      {"1", "2026-12-28T11:52:03.120+00:00", "integration", "critical", "Backup failed", "", std::nullopt},
      {"2", "2026-12-28T23:59:59+00:00", "server", "info", "Disk", "", std::nullopt}};
  const auto pdf = tmp / "log.pdf";
  ASSERT_TRUE(logs::write_pdf(events, pdf.string()));
  EXPECT_EQ(cut_texts(pdf), 0) << pdf_text(pdf);
  EXPECT_NE(pdf_text(pdf).find("2026-12-28 11:52:03 integration"), std::string::npos) << pdf_text(pdf);
  // A long event is still cut, in its own column.
  events[1].body = std::string(400, 'x');
  ASSERT_TRUE(logs::write_pdf(events, pdf.string()));
  // Exactly one cut means the long event gave way and the time, category and severity beside it
  // are still whole.
  EXPECT_EQ(cut_texts(pdf), 1);
}

TEST(PdfTableWriter, RefusesBadInputAndUnwritablePaths) {
  TempDir tmp;
  // Each input breaks a different rule: not JSON, not an object, no rows, a cell that is not text,
  // a row that is not an array. The answer is the same sentence for all.
  for (const char* bad :
       {"not json", "[]", R"({"title":"x"})", R"({"rows":[["a",1]]})", R"({"rows":["a"]})"}) {
    char* r = bv_pdf_write_table((tmp / "x.pdf").c_str(), bad);
    EXPECT_STREQ(r, "the export payload could not be read") << bad;
    bv_pdf_free(r);
  }
  // The writer does not make missing parent folders and names the full path in its message.
  auto missing = (tmp / "no" / "such" / "x.pdf").string();
  EXPECT_EQ(write_table(missing, {{"rows", nlohmann::json::array()}}),
            "could not open " + missing + " for writing");
  // Releasing null must do nothing, because callers release the answer of a success as well.
  bv_pdf_free(nullptr);
}

TEST(PdfTableWriter, AFailedFinishIsReported) {
  // /dev/full accepts the open and fails every write, so only the status after finishing shows it.
  auto r = write_table("/dev/full", {{"rows", rows(10)}});
  EXPECT_NE(r, "");
  EXPECT_NE(r.find("/dev/full"), std::string::npos) << r;
}

TEST(LogExport, ExportsEveryMatchingEventInEachFormat) {
  TempDir tmp;
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, tmp.path());
  // i % 3 makes every third event "team", so 200 of the 300 are "server". The minutes and seconds
  // count up with i, and event 299 falls at 14:04:59.
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(logs::append_event(
        tmp / "logs",
        AppEvent{fmt::format("evt-{}", i), fmt::format("2026-03-05T14:{:02}:{:02}+00:00", i / 60, i % 60),
                 i % 3 ? "server" : "team", i % 5 ? "info" : "error", fmt::format("Row {:03} title", i),
                 i % 2 ? "" : "with body", std::nullopt}));
  EventFilter f;
  // An export takes every match and ignores paging. If the offset and limit counted, the file
  // would hold 10 events and not 200.
  f.offset = 50;
  f.limit = 10;
  f.categories = {"server"};
  auto csv =
      testsupport::run_task(rt, logs::export_log_events(host, f, "csv", (tmp / "out" / "a.csv").string()));
  ASSERT_TRUE(csv) << csv.error().message;
  // The answer is the path that was written. The folder "out" did not exist before, so the export
  // made it.
  EXPECT_EQ(*csv, (tmp / "out" / "a.csv").string());
  auto csv_text = read_file(tmp / "out" / "a.csv");
  // Counting line feeds counts rows here because no field of these events contains one.
  EXPECT_EQ(std::count(csv_text.begin(), csv_text.end(), '\n'), 201);  // header + 200 server events

  auto json = testsupport::run_task(rt, logs::export_log_events(host, f, "json", (tmp / "a.json").string()));
  ASSERT_TRUE(json);
  auto arr = nlohmann::json::parse(read_file(tmp / "a.json"));
  ASSERT_EQ(arr.size(), 200u);
  // The newest event comes first, and 299 % 3 is 2, so it is a "server" event and passes the
  // filter.
  EXPECT_EQ(arr[0]["id"], "evt-299");
  EXPECT_NE(read_file(tmp / "a.json").find("\n  {\n    \"id\""), std::string::npos);

  auto pdf_path = tmp / "a.pdf";
  ASSERT_TRUE(
      testsupport::run_task(rt, logs::export_log_events(host, EventFilter{}, "pdf", pdf_path.string())));
  auto text = pdf_text(pdf_path);
  EXPECT_NE(text.find("Brevane — event log"), std::string::npos);
  EXPECT_NE(text.find("300 events"), std::string::npos);
  EXPECT_NE(text.find("Row 299 title"), std::string::npos);
  EXPECT_NE(text.find("Row 000 title — with body"), std::string::npos);
  EXPECT_NE(text.find("2026-03-05 14:04:59"), std::string::npos);
  // At 51 rows a page, five pages hold 255 rows, so 300 need a sixth.
  EXPECT_EQ(pdf_pages(pdf_path), 6);
  const auto shots = testsupport::binary_dir() + "/screenshots";
  std::filesystem::create_directories(shots);
  // Leaves a picture of the first page for a person to look at. The exit status is ignored, so the
  // test does not depend on pdftoppm.
  std::system(("pdftoppm -png -r 80 -f 1 -l 1 '" + pdf_path.string() + "' " + shots + "/logs-export-page").c_str());

  auto empty = testsupport::run_task(rt, logs::export_log_events(
                                             host,
                                             [] {
                                               EventFilter x;
                                               x.search = "no such text";
                                               return x;
                                             }(),
                                             "json", (tmp / "e.json").string()));
  ASSERT_TRUE(empty);
  // No match is not an error: the file is still written and holds an empty array.
  EXPECT_EQ(nlohmann::json::parse(read_file(tmp / "e.json")), nlohmann::json::array());

  auto upper = testsupport::run_task(
      rt, logs::export_log_events(host, EventFilter{}, "CSV", (tmp / "b.csv").string()));
  ASSERT_FALSE(upper);
  // Format names are matched exactly, so capitals are refused.
  EXPECT_EQ(upper.error().message, "unknown export format: CSV");

  auto pdf_fail = testsupport::run_task(rt, logs::export_log_events(host, EventFilter{}, "pdf", "/dev/full"));
  EXPECT_FALSE(pdf_fail);

  write_file(tmp / "blocker", "file in the way");
  auto in_way = testsupport::run_task(
      rt, logs::export_log_events(host, EventFilter{}, "csv", (tmp / "blocker" / "x.csv").string()));
  EXPECT_FALSE(in_way);

  // The length of 7 is needed, since a string built from the literal alone would end at the nul
  // and be just "a". The reported position counts from 0.
  auto nul = logs::write_pdf({}, std::string("a\0b.pdf", 7));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "nul byte found in provided data at position: 1");
  rt.stop();
}

// When the sentence itself cannot be allocated the writer hands back a fixed one; releasing it
// like any other answer must not free memory the heap never gave out.
TEST(PdfTableWriter, TheOutOfMemorySentenceIsReleasedSafely) {
  // dup_text takes its allocator as an argument, so running out of memory can be played through
  // without using any up.
  auto no_memory = [](std::size_t) -> void* { return nullptr; };
  char* r = pdf::detail::dup_text("could not write x.pdf", no_memory);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "out of memory while writing the PDF");
  bv_pdf_free(r);
  EXPECT_EQ(pdf::detail::dup_text("", no_memory), nullptr);  // success stays success
  // With the usual allocator the answer is a heap copy, and the same release function must take it
  // back.
  char* copy = pdf::detail::dup_text("ok", &std::malloc);
  EXPECT_STREQ(copy, "ok");
  bv_pdf_free(copy);
}
