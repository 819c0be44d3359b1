#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using util::Base64;

// Every form reads exactly what it writes and nothing else; libsodium alone takes any byte from
// 0x80 up for "/" (or "_"), so those are the cases that matter most.
TEST(Base64, EachFormReadsOnlyItsOwnAlphabetAndPadding) {
  const struct {
    const char* name;
    std::string text;
    Base64 form;
    std::optional<std::string> bytes;
  } cases[] = {
      {"padded, two bytes", "YWI=", Base64::standard, "ab"},
      {"padded, one byte", "YQ==", Base64::standard, "a"},
      {"padded, empty", "", Base64::standard, ""},
      {"both specials of the standard alphabet", "+/8=", Base64::standard, "\xfb\xff"},
      {"high bytes read as slashes", "\xD1\xFF\xFF\xFF", Base64::standard, std::nullopt},
      {"one high byte among letters", "YW\x80=", Base64::standard, std::nullopt},
      {"high byte where padding goes", "YWI\xBD", Base64::standard, std::nullopt},
      {"padding missing", "YWI", Base64::standard, std::nullopt},
      {"padding inside", "YQ==YWI=", Base64::standard, std::nullopt},
      {"three padding characters", "Y===", Base64::standard, std::nullopt},
      {"padding then a letter", "YW=I", Base64::standard, std::nullopt},
      {"stray bits before the padding", "YR==", Base64::standard, std::nullopt},
      {"URL-safe letters in the standard form", "-_8=", Base64::standard, std::nullopt},
      {"white space", "YW I=", Base64::standard, std::nullopt},
      {"unpadded, two bytes", "YWI", Base64::unpadded, "ab"},
      {"unpadded with padding", "YWI=", Base64::unpadded, std::nullopt},
      {"unpadded high bytes", "\xFF\xFF\xFF\xFF", Base64::unpadded, std::nullopt},
      {"unpadded impossible length", "YWJjZ", Base64::unpadded, std::nullopt},
      {"URL-safe specials", "-_8", Base64::url, "\xfb\xff"},
      {"URL-safe high bytes", "\xDF\xDF\xDF\xDF", Base64::url, std::nullopt},
      {"URL-safe high byte after letters", "eyJhIjoxfQ\xFF", Base64::url, std::nullopt},
      {"standard specials in the URL-safe form", "+/8", Base64::url, std::nullopt},
      {"URL-safe with padding", "YQ==", Base64::url, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::base64_decode(c.text, c.form), c.bytes) << c.name;
    // The bulk coder takes exactly what the strict one takes in the standard form.
    if (c.form != Base64::standard) continue;
    EXPECT_EQ(util::base64_decode_data(c.text), c.bytes) << c.name;
    EXPECT_EQ(util::base64_decoded_size(c.text),
              c.bytes ? std::optional<std::size_t>(c.bytes->size()) : std::nullopt)
        << c.name;
  }
}

TEST(Base64, EveryByteAboveAsciiIsRefusedInEveryPlace) {
  for (const Base64 form : {Base64::standard, Base64::unpadded, Base64::url}) {
    const std::string good = form == Base64::standard ? "QUJD" : "QUJDRA";
    ASSERT_TRUE(util::base64_decode(good, form));
    for (int b = 0x80; b <= 0xFF; ++b)
      for (std::size_t at = 0; at < good.size(); ++at) {
        std::string t = good;
        t[at] = static_cast<char>(b);
        EXPECT_FALSE(util::base64_decode(t, form)) << b << " at " << at;
        if (form == Base64::standard) {
          EXPECT_FALSE(util::base64_decoded_size(t)) << b << " at " << at;
        }
      }
  }
}

TEST(Base64, EncodingRoundTripsThroughEachForm) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    const std::string bytes = all.substr(0, len);
    for (const Base64 form : {Base64::standard, Base64::unpadded, Base64::url}) {
      const std::string text = util::base64_encode(bytes, form);
      EXPECT_EQ(text.size() % 4 == 0, form == Base64::standard || len % 3 == 0) << len;
      EXPECT_EQ(util::base64_decode(text, form), bytes) << len;
    }
  }
  EXPECT_EQ(util::base64_encode("ab"), "YWI=");
  // The bulk coder writes the same text for every length and every last-quartet shape.
  for (std::size_t len = 0; len <= all.size(); ++len) {
    std::string bytes;
    for (std::size_t i = 0; i < len; ++i) bytes.push_back(all[(i * 7 + len) % all.size()]);
    const std::string text = util::base64_encode_data(bytes);
    EXPECT_EQ(text, util::base64_encode(bytes)) << len;
    EXPECT_EQ(util::base64_decode_data(text), bytes) << len;
  }
  EXPECT_EQ(util::base64_encode("ab", Base64::unpadded), "YWI");
  EXPECT_EQ(util::base64_encode("\xfb\xff", Base64::url), "-_8");
}

// The bulk coder codes long runs many bytes at a time where the processor allows: its text and what
// it refuses stay those of the strict coder at every length around its steps and for every byte in
// every place, the padding and a broken last step included.
TEST(Base64, TheBulkCoderMatchesTheStrictOneAtEveryLengthAndEveryByte) {
  std::string bytes;
  for (std::size_t len = 0; len <= 200; ++len) {
    const std::string text = util::base64_encode_data(bytes);
    ASSERT_EQ(text, util::base64_encode(bytes)) << len;
    ASSERT_EQ(util::base64_decode_data(text), bytes) << len;
    bytes.push_back(static_cast<char>(len * 97 + 13));
  }
  const std::string text = util::base64_encode_data(bytes.substr(0, 100));
  ASSERT_EQ(text.back(), '=');
  for (std::size_t at = 0; at < text.size(); ++at)
    for (int b = 0; b < 256; ++b) {
      std::string t = text;
      t[at] = static_cast<char>(b);
      ASSERT_EQ(util::base64_decode_data(t), util::base64_decode(t)) << "byte " << b << " at " << at;
    }
}

}  // namespace
