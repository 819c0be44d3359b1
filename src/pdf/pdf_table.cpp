#include "pdf/pdf_table.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/records.hpp"
#include "util/text.hpp"

namespace {

constexpr double kPageW = 595.28, kPageH = 841.89;
constexpr double kLeft = 42, kUsable = 511.28;
constexpr double kTitleY = 787.89, kSubtitleY = 771.89, kHeaderY = 745.89, kRuleY = 740.89;
constexpr double kFirstRowWithHeader = 727.89, kRowPitch = 13, kLowestRow = 70, kFooterY = 42;

struct Table {
  std::string title = "Brevane";
  std::string subtitle;
  std::vector<std::string> headers;
  std::vector<double> widths;
  std::vector<std::vector<std::string>> rows;
};

std::optional<Table> read_table(const std::string& text) {
  // The records reader: the same nesting limit as every other reader of outside text.
  auto parsed = rec::parse_value(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& j = *parsed;
  Table t;
  auto rows = j.find("rows");
  if (rows == j.end() || !rows->is_array()) return std::nullopt;
  for (const auto& row : *rows) {
    if (!row.is_array()) return std::nullopt;
    std::vector<std::string> cells;
    for (const auto& c : row) {
      if (!c.is_string()) return std::nullopt;
      cells.push_back(c.get<std::string>());
    }
    t.rows.push_back(std::move(cells));
  }
  if (auto it = j.find("title"); it != j.end() && it->is_string()) t.title = it->get<std::string>();
  if (auto it = j.find("subtitle"); it != j.end() && it->is_string()) t.subtitle = it->get<std::string>();
  if (auto it = j.find("headers"); it != j.end() && it->is_array()) {
    std::vector<std::string> h;
    bool ok = true;
    for (const auto& c : *it) {
      if (!c.is_string()) {
        ok = false;
        break;
      }
      h.push_back(c.get<std::string>());
    }
    if (ok) t.headers = std::move(h);
  }
  if (auto it = j.find("widths"); it != j.end() && it->is_array()) {
    std::vector<double> w;
    bool ok = true;
    for (const auto& c : *it) {
      if (!c.is_number()) {
        ok = false;
        break;
      }
      w.push_back(c.get<double>());
    }
    if (ok) t.widths = std::move(w);
  }
  return t;
}

// The named PostScript fonts, mapped to what fontconfig has here.
struct Font {
  const char* families;
  PangoWeight weight;
  double size;
};
constexpr Font kTitle{"Helvetica,Nimbus Sans,Liberation Sans,DejaVu Sans", PANGO_WEIGHT_BOLD, 15};
constexpr Font kSubtitle{"Helvetica,Nimbus Sans,Liberation Sans,DejaVu Sans", PANGO_WEIGHT_NORMAL, 8};
constexpr Font kHeader{"Helvetica,Nimbus Sans,Liberation Sans,DejaVu Sans", PANGO_WEIGHT_BOLD, 8.4};
constexpr Font kMono{"Menlo,DejaVu Sans Mono,Liberation Mono,Monospace", PANGO_WEIGHT_NORMAL, 7.6};
constexpr Font kCell{"Helvetica,Nimbus Sans,Liberation Sans,DejaVu Sans", PANGO_WEIGHT_NORMAL, 8.4};
constexpr Font kFooter{"Helvetica,Nimbus Sans,Liberation Sans,DejaVu Sans", PANGO_WEIGHT_NORMAL, 8};

std::string upper_utf8(const std::string& s) {
  gchar* u = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
  std::string out(u ? u : "");
  g_free(u);
  return out;
}

class Painter {
 public:
  explicit Painter(cairo_t* cr) : cr_(cr), layout_(pango_cairo_create_layout(cr)) {
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
  }
  ~Painter() { g_object_unref(layout_); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // One line at baseline (x, y) in PDF coordinates (origin bottom left), cut with "…" to width.
  void text(const std::string& s, const Font& f, double grey, double x, double y, double width) {
    set(s, f, static_cast<int>(std::max(0.0, width) * PANGO_SCALE));
    double baseline = pango_layout_get_baseline(layout_) / static_cast<double>(PANGO_SCALE);
    cairo_set_source_rgba(cr_, grey, grey, grey, 1.0);
    cairo_move_to(cr_, x, (kPageH - y) - baseline);
    pango_cairo_show_layout(cr_, layout_);
  }

  // The width the text takes on one line in this font, uncut: what a column needs to show it whole.
  double natural_width(const std::string& s, const Font& f) {
    set(s, f, -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    return w / static_cast<double>(PANGO_SCALE);
  }

  void rule(double y, double x0, double x1, double grey, double width) {
    cairo_set_source_rgba(cr_, grey, grey, grey, 1.0);
    cairo_set_line_width(cr_, width);
    cairo_move_to(cr_, x0, kPageH - y);
    cairo_line_to(cr_, x1, kPageH - y);
    cairo_stroke(cr_);
  }

 private:
  // The font that fontconfig substitutes for the families is the one measured and drawn.
  void set(const std::string& s, const Font& f, int pango_width) {
    PangoFontDescription* d = pango_font_description_from_string(f.families);
    pango_font_description_set_weight(d, f.weight);
    pango_font_description_set_absolute_size(d, f.size * PANGO_SCALE);
    pango_layout_set_font_description(layout_, d);
    pango_font_description_free(d);
    pango_layout_set_width(layout_, pango_width);
    const std::string clean = util::is_valid_utf8(s) ? s : util::lossy_utf8(s);
    pango_layout_set_text(layout_, clean.c_str(), static_cast<int>(clean.size()));
  }

  cairo_t* cr_;
  PangoLayout* layout_;
};

constexpr double kCellGap = 6;  // between a cell's text and the next column
// The last column keeps at least this share of the line however wide the others grow.
constexpr double kLastColumnFloor = 0.25;
// A column of many different texts is measured by its longest ones only.
constexpr std::size_t kMeasuredPerColumn = 64;

const Font& cell_font(std::size_t column) {
  return column == 0 ? kMono : kCell;
}

// What column i needs to show its header and every cell uncut, in the fonts they are drawn in.
double needed_width(Painter& p, const Table& t, std::size_t i) {
  std::vector<std::string> texts;
  for (const auto& row : t.rows)
    if (i < row.size()) texts.push_back(row[i]);
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  auto chars = [](const std::string& s) { return g_utf8_strlen(s.c_str(), static_cast<gssize>(s.size())); };
  if (texts.size() > kMeasuredPerColumn) {
    std::partial_sort(texts.begin(), texts.begin() + kMeasuredPerColumn, texts.end(),
                      [&](const std::string& a, const std::string& b) { return chars(a) > chars(b); });
    texts.resize(kMeasuredPerColumn);
  }
  double w = i < t.headers.size() ? p.natural_width(upper_utf8(t.headers[i]), kHeader) : 0;
  for (const auto& s : texts) w = std::max(w, p.natural_width(s, cell_font(i)));
  return w + kCellGap;
}

// Every column but the last grows to what its texts need, the last gives up the room, down to its
// floor; past that the growth is shared out in proportion. The given shares are the least a column
// gets: the fonts fontconfig substitutes here are wider than the ones the shares were made for.
void fit_columns(Painter& p, const Table& t, std::vector<double>& widths) {
  if (widths.size() < 2) return;
  const std::size_t last = widths.size() - 1;
  std::vector<double> grow(last, 0);
  double total = 0;
  for (std::size_t i = 0; i < last; ++i) {
    grow[i] = std::max(0.0, needed_width(p, t, i) - widths[i]);
    total += grow[i];
  }
  const double room = std::max(0.0, widths[last] - kLastColumnFloor * kUsable);
  const double scale = total > room ? room / total : 1.0;
  for (std::size_t i = 0; i < last; ++i) {
    widths[i] += grow[i] * scale;
    widths[last] -= grow[i] * scale;
  }
}


std::string export_stamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The PDF bytes go through our own descriptor so that every failed write, and a failed close,
// is seen; cairo's stdio stream can lose an error in its buffer.
struct Sink {
  int fd = -1;
  int err = 0;
};

cairo_status_t sink_write(void* closure, const unsigned char* data, unsigned int length) {
  auto* s = static_cast<Sink*>(closure);
  while (length > 0) {
    ssize_t n = ::write(s->fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      s->err = errno;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

std::string draw(const std::string& path, const Table& t) {
  Sink sink;
  sink.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (sink.fd < 0) return fmt::format("could not open {} for writing", path);
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(sink_write, &sink, kPageW, kPageH);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    ::close(sink.fd);
    return fmt::format("could not open {} for writing", path);
  }
  cairo_t* cr = cairo_create(surface);
  std::size_t columns = t.headers.size();
  if (!t.rows.empty()) columns = std::max(columns, t.rows.front().size());
  if (columns == 0) columns = 1;
  std::vector<double> widths(columns, kUsable / static_cast<double>(columns));
  if (t.widths.size() == columns)
    for (std::size_t i = 0; i < columns; ++i) widths[i] = t.widths[i] * kUsable;
  const std::string stamp = export_stamp();
  {
    Painter p(cr);
    fit_columns(p, t, widths);
    std::vector<double> starts(columns, kLeft);
    for (std::size_t i = 1; i < columns; ++i) starts[i] = starts[i - 1] + widths[i - 1];
    std::size_t next_row = 0;
    int page = 0;
    while (page == 0 || next_row < t.rows.size()) {
      ++page;
      p.text(t.title, kTitle, 0, kLeft, kTitleY, kUsable);
      if (!t.subtitle.empty()) p.text(t.subtitle, kSubtitle, 0.35, kLeft, kSubtitleY, kUsable);
      double y = kHeaderY;
      if (!t.headers.empty()) {
        for (std::size_t i = 0; i < t.headers.size() && i < columns; ++i)
          p.text(upper_utf8(t.headers[i]), kHeader, 0.3, starts[i], kHeaderY, widths[i] - kCellGap);
        p.rule(kRuleY, kLeft, kLeft + kUsable, 0.75, 0.5);
        y = kFirstRowWithHeader;
      }
      while (next_row < t.rows.size() && y > kLowestRow) {
        const auto& row = t.rows[next_row];
        for (std::size_t i = 0; i < columns; ++i) {
          const std::string cell = i < row.size() ? row[i] : std::string();
          p.text(cell, cell_font(i), i == 0 ? 0.4 : 0, starts[i], y, widths[i] - kCellGap);
        }
        ++next_row;
        y -= kRowPitch;
      }
      p.text(fmt::format("{} · exported {} · page {}", t.title, stamp, page), kFooter, 0.45, kLeft, kFooterY,
             kUsable);
      cairo_show_page(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // A write that failed while the pages went out (disk full, file removed) shows here.
  cairo_status_t st = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (::close(sink.fd) != 0 && sink.err == 0) sink.err = errno;
  if (sink.err != 0) return fmt::format("could not write {}: {}", path, std::strerror(sink.err));
  if (st != CAIRO_STATUS_SUCCESS)
    return fmt::format("could not write {}: {}", path, cairo_status_to_string(st));
  return {};
}

// Returned when even the error text cannot be allocated, so a failure never reads as success. It
// is not on the heap: bv_pdf_free knows it and leaves it alone.
char kOutOfMemory[] = "out of memory while writing the PDF";

}  // namespace

namespace pdf::detail {
char* dup_text(const std::string& s, void* (*alloc)(std::size_t)) {
  char* out = static_cast<char*>(alloc(s.size() + 1));
  if (!out) return s.empty() ? nullptr : kOutOfMemory;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
}  // namespace pdf::detail

namespace {
char* dup_text(const std::string& s) {
  return pdf::detail::dup_text(s, &std::malloc);
}
}  // namespace

extern "C" char* bv_pdf_write_table(const char* path, const char* table) {
  try {
    std::string p = path ? path : "";
    auto t = table ? read_table(util::lossy_utf8(table)) : std::nullopt;
    if (!t) return dup_text("the export payload could not be read");
    return dup_text(draw(p, *t));
  } catch (const std::exception& e) {
    return dup_text(fmt::format("the PDF could not be written: {}", e.what()));
  }
}

extern "C" void bv_pdf_free(char* text) {
  if (text != kOutOfMemory) std::free(text);
}
