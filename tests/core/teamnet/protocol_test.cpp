// Reading requests and writing frames.
#include "teamnet/protocol.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"
#include "util/records.hpp"

namespace {

using nlohmann::json;

TEST(TeamRequest, ReadsEveryOperation) {
  using namespace teamnet;
  auto hello = decode_request(R"({"op":"hello","extra":1})").value();
  EXPECT_TRUE(std::holds_alternative<Hello>(hello));
  auto sync = std::get<Sync>(decode_request(R"({"token":"t","op":"sync"})").value());
  EXPECT_EQ(sync.have, "");
  auto enroll =
      std::get<Enroll>(decode_request(R"({"op":"enroll","code":"c","username":"u","password":"p"})").value());
  EXPECT_EQ(enroll.device, "");
  for (const char* text : {R"({"op":"metrics","token":"t","server_id":"s1"})",
                           R"({"op":"metrics","token":"t","serverId":"s1"})"})
    EXPECT_EQ(std::get<Metrics>(decode_request(text).value()).server_id, "s1") << text;
  auto list =
      std::get<FileRequest>(decode_request(R"({"op":"file-list","token":"t","serverId":"s"})").value());
  EXPECT_EQ(list.op, FileOperation::List);
  EXPECT_EQ(list.path, "");
  auto logs = std::get<Logs>(decode_request(R"({"op":"logs","token":"t","events":[1,"x",{}]})").value());
  EXPECT_EQ(logs.events.size(), 3u);
  // A streamed download is a download in pieces; "keep" asks for the connection to stay.
  struct Case {
    const char* text;
    bool stream, keep;
  } downloads[] = {
      {R"({"op":"file-download","token":"t","serverId":"s","path":"/f"})", false, false},
      {R"({"op":"file-stream","token":"t","serverId":"s","path":"/f"})", true, false},
      {R"({"op":"file-stream","token":"t","serverId":"s","path":"/f","keep":true})", true, true},
      {R"({"op":"file-download","token":"t","serverId":"s","path":"/f","keep":true})", false, true},
  };
  for (const auto& c : downloads) {
    auto d = std::get<FileRequest>(decode_request(c.text).value());
    EXPECT_EQ(d.op, FileOperation::Download) << c.text;
    EXPECT_EQ(d.path, "/f") << c.text;
    EXPECT_EQ(d.stream, c.stream) << c.text;
    EXPECT_EQ(d.keep, c.keep) << c.text;
  }
}

TEST(TeamRequest, RefusesMalformedRequests) {
  const char* bad[] = {
      "",                                                                // not JSON
      "not json",                                                        // not JSON
      "[1]",                                                             // not an object
      R"({"token":"t"})",                                                // no op
      R"({"op":"Sync","token":"t"})",                                    // operation names are case-sensitive
      R"({"op":"HELLO"})",                                               // unknown variant
      R"({"op":1})",                                                     // op not a string
      R"({"op":"sync"})",                                                // missing token
      R"({"op":"sync","token":5})",                                      // wrong type
      R"({"op":"sync","token":"a","token":"b"})",                        // a key twice
      R"({"op":"hello","op":"hello"})",                                  // op twice
      R"({"op":"metrics","token":"t","serverId":"a","server_id":"b"})",  // one field under both names
      R"({"op":"metrics","token":"t"})",                                 // missing server id
      R"({"op":"file-download","token":"t","serverId":"s"})",            // download needs a path
      R"({"op":"file-stream","token":"t","serverId":"s"})",              // so does a streamed one
      R"({"op":"file-stream","token":"t","serverId":"s","path":"/f","keep":1})",  // keep not a boolean
      R"({"op":"logs","token":"t"})",                                             // missing events
      R"({"op":"logs","token":"t","events":{}})",                                 // events not an array
      "{\"op\":\"hello\",\"x\":\"\xff\"}",                                        // not UTF-8
  };
  for (const char* text : bad) EXPECT_FALSE(teamnet::decode_request(text)) << text;
  EXPECT_EQ(teamnet::decode_request(R"({"op":"metrics","token":"t"})").error().message,
            "missing field `server_id`");
}

// `depth` arrays and objects in all, the outermost object included.
std::string nested_logs(int depth) {
  const int inner = depth - 2;  // the request object and the events array
  return R"({"op":"logs","token":"t","events":[)" + std::string(inner, '[') + std::string(inner, ']') + "]}";
}
std::string nested_reply(int depth) {
  const int inner = depth - 1;
  return R"({"ok":true,"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

TEST(TeamRequest, NestingStopsAtTheRecordsLimitBeforeAnythingCopiesIt) {
  // A million levels fit in a 2 MB frame; copying the events used to end the host with a stack
  // overflow before the token was even looked at.
  struct Case {
    int depth;
    bool ok;
  } cases[] = {{rec::kMaxDepth, true}, {rec::kMaxDepth + 1, false}, {1'000'000, false}};
  for (const auto& c : cases) {
    auto rq = teamnet::decode_request(nested_logs(c.depth));
    EXPECT_EQ(rq.has_value(), c.ok) << c.depth;
    if (!c.ok) {
      EXPECT_EQ(rq.error().message, "recursion limit exceeded") << c.depth;
    }
    auto reply = teamnet::decode_reply(nested_reply(c.depth));
    EXPECT_EQ(reply.has_value(), c.ok) << c.depth;
    if (!c.ok) {
      EXPECT_EQ(reply.error().message, "the Brevane sent a reply we could not read: recursion limit exceeded")
          << c.depth;
    }
  }
}

TEST(TeamReply, GivesTheReplyOrTheHostsErrorOrOurOwnSentence) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: the reply is taken whole
  } cases[] = {
      {R"({"ok":true,"org":"Acme"})", nullptr},
      {R"({"ok":false,"error":"invalid token"})", "invalid token"},
      {R"({"ok":false})", "the Brevane refused the request"},
      {R"({"ok":"true"})", "the Brevane refused the request"},
      {R"([1,2])", "the Brevane refused the request"},
  };
  for (const auto& c : cases) {
    auto r = teamnet::decode_reply(c.body);
    if (!c.error) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, json::parse(c.body));
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().message, c.error) << c.body;
    }
  }
  auto broken = teamnet::decode_reply("{\"ok\":");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("the Brevane sent a reply we could not read: "))
      << broken.error().message;
}

TEST(TeamFrame, LengthMustLieWithinOneByteAndEightMiB) {
  struct Case {
    std::uint32_t n;
    bool ok;
  };
  for (auto c : {Case{0, false}, Case{1, true}, Case{8'388'608, true}, Case{8'388'609, false},
                 Case{0xffffffff, false}}) {
    const std::uint8_t p[4] = {std::uint8_t(c.n >> 24), std::uint8_t(c.n >> 16), std::uint8_t(c.n >> 8),
                               std::uint8_t(c.n)};
    auto r = teamnet::check_frame_length(p);
    EXPECT_EQ(r.has_value(), c.ok) << c.n;
    if (!c.ok) {
      EXPECT_EQ(r.error().message, "frame length " + std::to_string(c.n) + " out of range");
    }
  }
  auto frame = teamnet::encode_frame(json{{"ok", true}}).value();
  EXPECT_EQ(frame, std::string("\0\0\0\x0b{\"ok\":true}", 15));
  // A download's reply of megabytes and text that needs escaping read back as the same value,
  // behind its own length.
  const json reply = {
      {"ok", true},
      {"bytes", std::string(5'600'000, 'Q')},
      {"name", "d\xc3\xa9j\xc3\xa0 \"vu\"\\\x01\n\t\x7f"},
      {"rows", json::array({0.1, -3, 18446744073709551615u, nullptr, false, json::object()})}};
  auto big = teamnet::encode_frame(reply);
  ASSERT_TRUE(big) << big.error().message;
  const std::uint8_t* head = reinterpret_cast<const std::uint8_t*>(big->data());
  ASSERT_EQ(teamnet::check_frame_length(head).value(), big->size() - 4);
  auto back = teamnet::decode_reply(std::string_view(*big).substr(4));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, reply);
  EXPECT_EQ(teamnet::encode_frame(json(std::string(8'388'607, 'a'))).error().message, "response too large");
  EXPECT_EQ(teamnet::err_response("x").dump(), R"({"error":"x","ok":false})");
}

// A download's bytes go on the wire as the base64 string a reply holding that text would give, and
// a member reads them back as bytes straight from the frame; a host's own reply keeps its text.
TEST(TeamFrame, ADownloadsBytesAreWrittenAsTheirBase64AndReadBackAsBytes) {
  std::vector<std::uint8_t> content(4 << 20);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 131 ^ i >> 9);
  const std::string text = util::base64_encode(content.data(), content.size());
  const json as_bytes = {{"bytes", rec::bytes_value(content)}, {"name", "f"}, {"ok", true}};
  const json as_text = {{"bytes", text}, {"name", "f"}, {"ok", true}};
  auto frame = teamnet::encode_frame(as_bytes);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(*frame, teamnet::encode_frame(as_text).value());
  const std::string_view body = std::string_view(*frame).substr(4);
  auto read = teamnet::decode_reply(body, "bytes");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, as_bytes);
  EXPECT_EQ(teamnet::encode_frame(*read).value(), *frame);
  EXPECT_EQ(teamnet::decode_reply(body).value(), as_text);
  // A refusal reads the same either way.
  const std::string refused = R"({"bytes":"QUJD","error":"not authorised","ok":false})";
  EXPECT_EQ(teamnet::decode_reply(refused, "bytes").error().message, "not authorised");
  EXPECT_EQ(teamnet::decode_reply(R"({"bytes":"QUJD)", "bytes").error().message,
            teamnet::decode_reply(R"({"bytes":"QUJD)").error().message);
}

}  // namespace
