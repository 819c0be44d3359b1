#pragma once
// Checks shared by the record suites: every reader and writer form must agree on one record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace recheck {

using Json = nlohmann::json;

// The text without white space outside string literals.
inline std::string minify(std::string_view text) {
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    out += c;
  }
  return out;
}

// Reads `input` from text and from a generic value (both must give the same record), then checks
// the three writers: compact text is `want` byte for byte, pretty text holds the same tokens in the
// same order, the generic value equals `want` parsed with its keys sorted; and every written form
// reads back to the same record.
template <class T>
T round_trip(std::string_view input, std::string_view want) {
  SCOPED_TRACE(std::string(input));
  auto from_text = rec::from_text<T>(input);
  EXPECT_TRUE(from_text) << from_text.error().message;
  if (!from_text) return T{};
  auto from_value = rec::from_value<T>(Json::parse(input));
  EXPECT_TRUE(from_value) << from_value.error().message;
  if (from_value) {
    EXPECT_EQ(*from_text, *from_value);
  }

  const T& r = *from_text;
  std::string compact = rec::to_compact(r);
  EXPECT_EQ(compact, want);
  std::string pretty = rec::to_pretty(r);
  EXPECT_EQ(minify(pretty), want);
  Json value = rec::to_value(r);
  EXPECT_EQ(value, Json::parse(want));
  EXPECT_EQ(value.dump(), Json::parse(want).dump());  // sorted keys, same members

  for (const std::string& form : {compact, pretty}) {
    auto again = rec::from_text<T>(form);
    EXPECT_TRUE(again) << again.error().message;
    if (again) {
      EXPECT_EQ(*again, r);
    }
  }
  auto again_value = rec::from_value<T>(value);
  EXPECT_TRUE(again_value) << again_value.error().message;
  if (again_value) {
    EXPECT_EQ(*again_value, r);
  }
  return r;
}

// The reader from a generic value fails with exactly `want`; the reader from text with `want`
// followed by its position.
template <class T>
void read_fails(std::string_view input, std::string_view want) {
  SCOPED_TRACE(std::string(input));
  auto v = rec::from_value<T>(Json::parse(input));
  ASSERT_FALSE(v) << rec::to_compact(*v);
  EXPECT_EQ(v.error().message, want);
  auto t = rec::from_text<T>(input);
  ASSERT_FALSE(t) << rec::to_compact(*t);
  EXPECT_EQ(t.error().message.substr(0, want.size() + 9), std::string(want) + " at line ") << t.error().message;
}

// A repeated key: only the text reader sees it; a generic value keeps the last occurrence.
template <class T>
void duplicate_fails(std::string_view input, std::string_view key) {
  SCOPED_TRACE(std::string(input));
  std::string want = "duplicate field `" + std::string(key) + "` at line ";
  auto t = rec::from_text<T>(input);
  ASSERT_FALSE(t) << rec::to_compact(*t);
  EXPECT_EQ(t.error().message.substr(0, want.size()), want) << t.error().message;
  EXPECT_TRUE(rec::from_value<T>(Json::parse(input)));
}

// An array longer than the record: refused by both readers.
template <class T>
void too_long_fails(std::string_view input) {
  SCOPED_TRACE(std::string(input));
  auto t = rec::from_text<T>(input);
  EXPECT_FALSE(t);
  auto v = rec::from_value<T>(Json::parse(input));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message.rfind("invalid length ", 0), 0u) << v.error().message;
}

struct Case {
  const char* input;
  const char* want;
};



// Only the reader from text sees the fault (a repeated key); a generic value keeps the last one.
template <class T>
void text_read_fails(std::string_view input, std::string_view want) {
  SCOPED_TRACE(std::string(input));
  auto t = rec::from_text<T>(input);
  ASSERT_FALSE(t) << rec::to_compact(*t);
  EXPECT_EQ(t.error().message.substr(0, want.size() + 9), std::string(want) + " at line ") << t.error().message;
  EXPECT_TRUE(rec::from_value<T>(Json::parse(input)));
}

struct RoundTripCase {
  const char* input;
  const char* want;
};
struct FailCase {
  const char* input;
  const char* want;
};

}  // namespace recheck
