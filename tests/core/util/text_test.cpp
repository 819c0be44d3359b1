#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each broken sequence gives one U+FFFD per maximal subpart: the longest start of a valid
// sequence that is there (as browsers, ICU and Python decode), else the single byte.
TEST(Utf8, OneReplacementPerMaximalSubpart) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
    std::size_t chars;
  } cases[] = {
      {"valid text passes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       4},
      {"three-byte start cut short", "\xE2\x82\x41", R + "A", 2},
      {"four-byte start cut short", "\xF0\x9F\x98\x78", R + "x", 2},
      {"cut short at the end", "x\xF0\x9F", "x" + R, 2},
      {"several cut-short starts", "a\xF1\x80\x80\xE1\x80\xC2\x62", "a" + R + R + R + "b", 5},
      {"overlong lead", "\xC0\xAF", R + R, 2},
      {"overlong three-byte", "\xE0\x80\x80", R + R + R, 3},
      {"surrogate", "\xED\xA0\x80", R + R + R, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
      {"never a lead", "\xF5\xFF", R + R, 2},
      {"lone continuations", "\x80\xBF", R + R, 2},
      {"a valid start after a broken one", "\xE2\xE2\x82\xAC", R + "\xE2\x82\xAC", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(util::lossy_utf8(c.in), c.out);
    EXPECT_EQ(util::char_count(c.in), c.chars);
    EXPECT_EQ(util::is_valid_utf8(c.in), c.in == c.out);
    // Fed in one-byte chunks the stream decodes the same.
    util::Utf8Stream stream;
    std::string streamed;
    for (char b : c.in) streamed += stream.feed(std::string_view(&b, 1));
    streamed += stream.finish();
    EXPECT_EQ(streamed, c.out);
  }
}

// A terminal's output arrives in packets of any size: wherever the packets split the text (inside a
// character, between a broken byte and the next, across the decoder's 8-byte steps), the streamed
// text is the whole text decoded at once, and a packet of plain text comes back unchanged.
TEST(Utf8, StreamGivesTheWholeDecodeWhereverPacketsSplit) {
  const std::string A = std::string(13, 'a');
  const std::vector<std::string> texts = {
      A + "\xC3\xA9" + A + "\xE2\x82\xAC" + A + "\xF0\x9F\x98\x80" + A,
      A + "\xFF" + A + "\xE2\x82" + A + "\x80\xBF" + A,
      "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC" + A + "\xF0\x9F",
      "abcdefg\xC3\xA9hijklmnopqrstuvw\xED\xA0\x80xyz\xC3",
  };
  for (const auto& text : texts) {
    const std::string whole = util::lossy_utf8(text);
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        util::Utf8Stream stream;
        std::string streamed = stream.feed(std::string_view(text).substr(0, i));
        streamed += stream.feed(std::string_view(text).substr(i, j - i));
        streamed += stream.feed(std::string_view(text).substr(j));
        streamed += stream.finish();
        ASSERT_EQ(streamed, whole) << "split at " << i << " and " << j;
      }
    }
  }
  util::Utf8Stream stream;
  const std::string plain = std::string(4096, 'x') + "\r\n";
  EXPECT_EQ(stream.feed(plain), plain);
  EXPECT_EQ(stream.finish(), "");
}

TEST(Utf8, PrefixesAndClipsNeverSplitACharacter) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\x62";  // a é € b
  EXPECT_EQ(util::utf8_prefix_bytes(text, 0), 0u);
  EXPECT_EQ(util::utf8_prefix_bytes(text, 2), 3u);
  EXPECT_EQ(util::utf8_prefix_bytes(text, 3), 6u);
  EXPECT_EQ(util::utf8_prefix_bytes(text, 99), text.size());
  EXPECT_EQ(util::clip_text(text, 4), text);
  EXPECT_EQ(util::clip_text(text, 3), "a\xC3\xA9\xE2\x80\xA6");  // two kept, then "…"
  EXPECT_EQ(util::char_count(util::clip_text(std::string(1000, 'x'), 256)), 256u);
  EXPECT_EQ(util::clip_text("\xFF\xFF", 5), R + R);
  std::string encoded;
  for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) util::append_utf8(encoded, cp);
  EXPECT_EQ(encoded, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
