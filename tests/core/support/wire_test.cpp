// The support wire format byte for byte, and the bundle text's reader.
#include "support/wire.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <thread>

#include "support/support.hpp"
#include "util/runtime.hpp"

namespace {

namespace asio = util::asio;
using namespace std::string_literals;
using support::SupportFrame;

// Takes ints so that values above 0x7f, such as 0xf0, can stand in a braced list; the cast keeps
// the low eight bits. Appending one by one also keeps zero bytes, at which a plain C string would
// end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// The expected bytes fix the layout: one type byte, a four-byte big-endian payload length, then
// the payload. An empty DataFrame still yields one whole frame with length 0, not an empty string.
TEST(SupportWire, FramesAndAnswersHaveTheirExactBytes) {
  EXPECT_EQ(support::encode_frame(support::DataFrame{}), bytes({0, 0, 0, 0, 0}));
  // The payload is two big-endian 16-bit numbers: 120 is 0x0078 and 40 is 0x0028, hence length 4.
  EXPECT_EQ(support::encode_frame(support::ResizeFrame{120, 40}), bytes({1, 0, 0, 0, 4, 0, 0x78, 0, 0x28}));
  EXPECT_EQ(support::encode_frame(support::CloseFrame{}), bytes({2, 0, 0, 0, 0}));
  // A refusal uses the same layout with a status in place of the type; 0x0d is 13, the length of
  // "invalid token".
  EXPECT_EQ(support::auth_refusal("invalid token"), bytes({1, 0, 0, 0, 0x0d}) + "invalid token");
  // 150,000 bytes: pieces of 65,536, 65,536 and 18,928.
  const std::string big(150000, 'x');
  const std::string out = support::encode_frame(support::DataFrame{big});
  // Three pieces carry three headers of 5 bytes, hence the extra 15.
  ASSERT_EQ(out.size(), 150000u + 15);
  EXPECT_EQ(out.substr(0, 5), bytes({0, 0, 1, 0, 0}));
  EXPECT_EQ(out.substr(5 + 65536, 5), bytes({0, 0, 1, 0, 0}));
  // Two headers and two full pieces come first, so the third header starts at 10 + 131,072. Its
  // length 0x49f0 is 18,928.
  EXPECT_EQ(out.substr(10 + 2 * 65536, 5), bytes({0, 0, 0, 0x49, 0xf0}));
}

// Feeds raw bytes to read_frame / read_auth_secret over a socket pair and closes the writing end.
struct Pipe {
  // Declared before the sockets because they are built on its io context: members are destroyed in
  // reverse order, so the sockets go first.
  util::Runtime rt{2};
  asio::local::stream_protocol::socket a{rt.io()}, b{rt.io()};
  Pipe() { asio::local::connect_pair(a, b); }
  void feed(const std::string& raw) {
    asio::write(a, asio::buffer(raw));
    // Ends the stream after the raw bytes. Without it, a case with a cut-off frame would leave the
    // reader waiting for more instead of seeing the end.
    a.shutdown(asio::socket_base::shutdown_send);
  }
};

TEST(SupportWire, ReaderTakesWhatTheFormatAllowsAndNamesEveryFault) {
  struct Case {
    std::string raw;
    std::string want;  // "data:N", "resize:C:R", "close", "none" or the error
  };
  const std::string cap = bytes({0, 0x10, 0, 0});   // 1,048,576
  const std::string over = bytes({0, 0x10, 0, 1});  // 1,048,577
  // The oversized case feeds only the header, so its error has to come from the length alone;
  // waiting for the payload would report a stream that ended inside a frame. A resize payload must
  // be exactly 4 bytes, while a close frame may carry bytes that are ignored. An end before the
  // first byte is a normal "none"; an end after one byte is an error.
  const std::vector<Case> cases = {
      {"\0"s + cap + std::string(1048576, 'a'), "data:1048576"},
      {"\0"s + over, "frame too large: 1048577 bytes (cap 1048576)"},
      {bytes({1, 0, 0, 0, 3, 0, 1, 2}), "malformed resize frame"},
      {bytes({1, 0, 0, 0, 5, 0, 1, 2, 3, 4}), "malformed resize frame"},
      {bytes({1, 0, 0, 0, 4, 0, 132, 0, 43}), "resize:132:43"},
      {bytes({7, 0, 0, 0, 0}), "unknown frame type 7"},
      {bytes({2, 0, 0, 0, 2, 9, 9}), "close"},
      {"", "none"},
      {bytes({0}), "the stream ended inside a frame"},
      {bytes({0, 0, 0, 0, 4, 'a'}), "the stream ended inside a frame"},
  };
  for (const auto& c : cases) {
    Pipe p;
    // The write blocks, and the largest case is over a megabyte, more than the socket buffers may
    // hold. Feeding from a second thread lets the reader drain the socket meanwhile; on one thread
    // the write might never return.
    std::thread w([&] { p.feed(c.raw); });
    auto r = util::run_sync(p.rt, support::read_frame(p.b));
    // The thread uses p and c by reference, so it has to finish before this pass of the loop ends.
    w.join();
    std::string got;
    // The result has three layers: an error, a success holding an empty optional for a clean end,
    // or a frame variant. That is why the frame is reached with two dereferences.
    if (!r)
      got = r.error().message;
    else if (!*r)
      got = "none";
    else if (auto* d = std::get_if<support::DataFrame>(&**r))
      got = "data:" + std::to_string(d->bytes.size());
    else if (auto* z = std::get_if<support::ResizeFrame>(&**r))
      got = fmt::format("resize:{}:{}", z->cols, z->rows);
    else
      got = "close";
    // c refers to the element inside the vector, so the pointer difference is the index of the
    // case.
    EXPECT_EQ(got, c.want) << "case " << &c - cases.data();
  }
}

TEST(SupportWire, AuthLineUpTo4096BytesIsReadLossily) {
  for (auto [len, want] :
       {std::pair{4096u, std::string(4096, 's')}, std::pair{4097u, std::string("auth line too large")}}) {
    Pipe p;
    // len is a structured binding, which C++17 does not let a lambda capture by reference; the
    // init capture makes an ordinary copy.
    std::thread w([&, len = len] { p.feed(support::auth_line(std::string(len, 's'))); });
    auto r = util::run_sync(p.rt, support::read_auth_secret(p.b));
    w.join();
    // Success and failure fold into one string: 4096 bytes must come back as the secret itself,
    // 4097 as the error text.
    EXPECT_EQ(r ? *r : r.error().message, want);
  }
  Pipe p;
  std::thread w([&] { p.feed(support::auth_line("ab\xff")); });
  auto r = util::run_sync(p.rt, support::read_auth_secret(p.b));
  w.join();
  // 0xff can't occur in UTF-8, so it comes back as the replacement character U+FFFD, encoded ef bf
  // bd, and the line is still accepted.
  EXPECT_EQ(r.value(), "ab\xef\xbf\xbd");
}

TEST(SupportWire, TechnicianReadsRefusalsOfAnyNonZeroStatus) {
  struct Case {
    std::string raw;
    std::string want;
  };
  // Status 0 is success and needs no length or message. Status 2 is read just like status 1. In
  // the last case 0x1001 announces 4,097 bytes and none follow, so the refusal rests on the
  // announced length.
  const std::vector<Case> cases = {
      {bytes({0}), ""},
      {support::auth_refusal("token already used"), "token already used"},
      {bytes({2, 0, 0, 0, 2}) + "no", "no"},
      {bytes({1, 0, 0, 0x10, 0x01}), "auth error message too large"},
  };
  for (const auto& c : cases) {
    Pipe p;
    std::thread w([&] { p.feed(c.raw); });
    auto r = util::run_sync(p.rt, support::read_auth_status(p.b));
    w.join();
    EXPECT_EQ(r ? std::string() : r.error().message, c.want);
  }
}

// Wraps any text as a bundle without going through encode_bundle, so the tests below can hand the
// decoder JSON that the encoder would not write.
std::string bundle_hex(const std::string& json) {
  return "bvs2." + support::hex_encode(json);
}

TEST(SupportBundle, RoundTripsAndStartsWithTheHostKey) {
  // The quote in the secret needs JSON escaping, and the accented letters and the dash take
  // several bytes in UTF-8; all must survive the round trip.
  support::TokenBundle b{"h\u00e9st", 47611, "s\"e", "L\u00e4bel \u2014 1", std::string(64, 'a')};
  const std::string text = support::encode_bundle(b);
  // The prefix takes 5 characters and the other 18 are hex for the nine bytes {"host":" and so pin
  // host as the first key.
  EXPECT_EQ(text.substr(0, 23), "bvs2.7b22686f7374223a22");
  EXPECT_EQ(support::decode_bundle(text), b);
  // Capital hex digits read the same.
  std::string upper = text;
  // Starts past the five characters of "bvs2.", because a prefix in capitals is refused, as the
  // next test shows.
  std::transform(upper.begin() + 5, upper.end(), upper.begin() + 5,
                 [](unsigned char c) { return std::toupper(c); });
  EXPECT_EQ(support::decode_bundle(upper), b);
}

TEST(SupportBundle, RefusesEverythingButOneWholeObject) {
  const std::string good = R"({"host":"h","port":1,"secret":"s","label":"l","cert_fingerprint":"f"})";
  EXPECT_TRUE(support::decode_bundle(bundle_hex(good)));
  // Key order, an unknown key with nested values and whitespace around the object are all
  // accepted, as long as the whitespace is inside the hex.
  EXPECT_TRUE(support::decode_bundle(bundle_hex(
      R"( {"label":"l","x":[1,{"y":null}],"cert_fingerprint":"f","port":1,"secret":"s","host":"h"} )"
      "\n")));
  // The JSON cases each depart from the good object in one respect, such as a port above 65,535, a
  // null label or a repeated key. The last is an ordinary literal because a raw string would not
  // turn \xff into a byte.
  const std::vector<std::string> bad = {
      "BVS2." + support::hex_encode(good),
      " " + bundle_hex(good),
      bundle_hex(good) + "\n",
      "bvs2.",
      "bvs2.7b2",
      "bvs2.zz",
      bundle_hex(R"({"host":"h","port":70000,"secret":"s","label":"l","cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","port":-1,"secret":"s","label":"l","cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","port":8443.5,"secret":"s","label":"l","cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","port":"47611","secret":"s","label":"l","cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","port":1,"secret":"s","cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","port":1,"secret":"s","label":null,"cert_fingerprint":"f"})"),
      bundle_hex(R"({"host":"h","host":"i","port":1,"secret":"s","label":"l","cert_fingerprint":"f"})"),
      bundle_hex(good + "x"),
      bundle_hex(R"(["h",1,"s","l","f"])"),
      bundle_hex(
          "{\"host\":\"\xff\",\"port\":1,\"secret\":\"s\",\"label\":\"l\",\"cert_fingerprint\":\"f\"}"),
  };
  for (const auto& t : bad) EXPECT_FALSE(support::decode_bundle(t)) << t;
}

TEST(SupportBundle, HexDigitsOfEitherCaseAndNothingElse) {
  EXPECT_EQ(support::hex_encode("abc"), "616263");
  EXPECT_EQ(support::hex_decode("6A6b"), std::optional<std::string>("jk"));
  // Empty input decodes to an empty string, which differs from the empty optional that reports a
  // failure such as an odd number of digits.
  EXPECT_EQ(support::hex_decode(""), std::optional<std::string>(""));
  EXPECT_FALSE(support::hex_decode("616"));
  EXPECT_FALSE(support::hex_decode("6g"));
}

TEST(SupportBindRule, LoopbackNamesAddressesAndHostNames) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(support::bind_addr_for_host("  LocalHost \t"), (P{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(support::bind_addr_for_host("::1"), (P{"127.0.0.1", "127.0.0.1"}));
  EXPECT_EQ(support::bind_addr_for_host("10.1.2.3"), (P{"10.1.2.3", "10.1.2.3"}));
  EXPECT_EQ(support::bind_addr_for_host("fe80::1"), (P{"fe80::1", "fe80::1"}));
  EXPECT_EQ(support::bind_addr_for_host(" desk.example "), (P{"0.0.0.0", "desk.example"}));
  EXPECT_EQ(support::bind_addr_for_host(""), (P{"0.0.0.0", ""}));
}

}  // namespace
