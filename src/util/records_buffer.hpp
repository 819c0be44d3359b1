#pragma once
// A faster twin of the records layer's text writer, for large documents: it writes into a buffer
// the caller owns (so its capacity carries over from one save to the next), copies text that needs
// no escape in one piece and checks UTF-8 only where a byte is not ASCII. Its output is byte for
// byte that of rec::to_pretty / rec::to_compact.
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace rec {

class BufferWriter {
 public:
  // Appends to out, which it keeps a reference to.
  BufferWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);
  void null() {
    before_value();
    out_ += "null";
  }
  void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void unsigned_int(std::uint64_t v);
  void signed_int(std::int64_t v);
  void floating(double v);
  void string(std::string_view s) {
    before_value();
    write_escaped(s);
  }
  void any(const Json& v);

 private:
  void open(char c);
  void close(char c);
  void before_value();
  void newline_indent();
  void write_escaped(std::string_view s);
  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<std::size_t> counts_;
};

// The pretty text of v, written into out (cleared first; its capacity is kept).
template <class T>
void write_pretty_into(const T& v, std::string& out) {
  out.clear();
  BufferWriter w(out, true);
  Codec<T>::write(w, v);
}

}  // namespace rec
