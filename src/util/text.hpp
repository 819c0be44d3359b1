#pragma once
// Small text helpers: the one UTF-8 decoder of the core (checks, lossy decoding, counting and
// cutting by characters, encoding a code point), and trimming. Invalid input is read the way
// browsers read it: every maximal subpart of a broken sequence is one U+FFFD.
#include <cstddef>
#include <string>
#include <vector>
#include <string_view>

namespace util {

// What starts at one position of a text: a whole character, or a broken sequence to replace.
struct Utf8Step {
  std::size_t length = 0;  // bytes taken: the character, or the maximal subpart (at least 1)
  bool valid = false;
  bool truncated = false;  // a valid start cut short by the end of the text
};
// The step at s[i]; i < s.size().
Utf8Step utf8_step(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);
// Replaces every maximal subpart of an invalid sequence with one U+FFFD.
std::string lossy_utf8(std::string_view s);
// Characters as lossy_utf8 would produce them: a broken sequence counts as one.
std::size_t char_count(std::string_view s);
// Bytes taken by the first max_chars characters (all of s when it is shorter).
std::size_t utf8_prefix_bytes(std::string_view s, std::size_t max_chars);
// s cut to at most max_chars characters, ending in "…" when anything was cut (the mark counts as
// one of them); lossy_utf8 applied. For texts from outside that go into logs and messages.
std::string clip_text(std::string_view s, std::size_t max_chars);
// An outside text (a user or server name, a host) as it goes into an event-log entry.
inline constexpr std::size_t kLoggedTextChars = 256;
inline std::string logged_text(std::string_view s) {
  return clip_text(s, kLoggedTextChars);
}
// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogates).
void append_utf8(std::string& out, char32_t cp);
// Trims Unicode white space that is ASCII (space, tab, CR, LF, VT, FF) at both ends.
std::string trim_ascii_ws(std::string_view s);
// The pieces of s between runs of that same white space, empty pieces left out.
std::vector<std::string_view> split_ascii_ws(std::string_view s);

// Incremental UTF-8 decoder: carries an incomplete trailing sequence into the next chunk, so
// characters split across reads arrive whole; invalid sequences become U+FFFD.
class Utf8Stream {
 public:
  std::string feed(std::string_view chunk);
  // Whatever is still pending at end of stream, replaced.
  std::string finish();

 private:
  std::string pending_;
};

// The texts of v with sep between them.
std::string join(const std::vector<std::string>& v, std::string_view sep);

}  // namespace util
