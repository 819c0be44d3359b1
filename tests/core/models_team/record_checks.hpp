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

// Reads `input` from text and from a generic value, and checks that the record is the same, that
// the compact text is `want` exactly, that the pretty text holds the same tokens in the same order,
// that the generic value equals `want` parsed, and that every written form reads back equal.
template <class T>
void round_trip(std::string_view input, std::string_view want) {
  SCOPED_TRACE(std::string(input));
  auto from_text = rec::from_text<T>(input);
  ASSERT_TRUE(from_text) << from_text.error().message;
  auto from_value = rec::from_value<T>(Json::parse(input));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_text, *from_value);

  const T& r = *from_text;
  std::string compact = rec::to_compact(r);
  EXPECT_EQ(compact, want);
  std::string pretty = rec::to_pretty(r);
  EXPECT_EQ(minify(pretty), want);
  EXPECT_EQ(rec::to_value(r), Json::parse(want));

  auto again = rec::from_text<T>(compact);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, r);
  auto again_pretty = rec::from_text<T>(pretty);
  ASSERT_TRUE(again_pretty) << again_pretty.error().message;
  EXPECT_EQ(*again_pretty, r);
  auto again_value = rec::from_value<T>(rec::to_value(r));
  ASSERT_TRUE(again_value) << again_value.error().message;
  EXPECT_EQ(*again_value, r);
}

// The reader from a generic value fails with exactly `want`; the reader from text fails with
// `want` followed by its position.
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
