// Fuzz target: the UTF-8 helpers. Lossy decoding always gives valid UTF-8, leaves valid input
// alone, agrees with the streaming decoder fed in pieces, and counts what it produces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = util::lossy_utf8(in);
  if (!util::is_valid_utf8(out)) std::abort();
  if (util::is_valid_utf8(in) && out != in) std::abort();
  if (util::char_count(in) != util::char_count(out)) std::abort();

  // The stream, fed in pieces whose sizes come from the input itself.
  util::Utf8Stream stream;
  std::string streamed;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t piece = 1 + static_cast<unsigned char>(in[i]) % 7;
    streamed += stream.feed(in.substr(i, piece));
    i += piece;
  }
  streamed += stream.finish();
  if (streamed != out) std::abort();

  const std::size_t limit = size % 300;
  const std::string clipped = util::clip_text(in, limit);
  if (!util::is_valid_utf8(clipped) || util::char_count(clipped) > limit) std::abort();
  if (util::utf8_prefix_bytes(in, limit) > in.size()) std::abort();
  return 0;
}
