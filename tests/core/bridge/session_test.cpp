#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "bridge/session.hpp"
#include "cloudflare/records.hpp"
#include "lib/prepared_answer.hpp"
#include "models/server.hpp"
#include "lib/core_host.hpp"
#include "support/temp_dir.hpp"
#include "support/start_options.hpp"

namespace {

using nlohmann::json;

class NoDesktop final : public util::AppHandle {
 public:
  void emit(std::string_view, const json&) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("no desktop in this test"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }
};

// A message as the page reads it: a successful reply's value text, which follows its header line,
// goes into "value".
json read_message(const std::string& text) {
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return json::parse(text);
  json m = json::parse(text.substr(0, nl));
  m["value"] = text.substr(nl + 1);
  return m;
}

// What the page would receive, in order.
class Outbox {
 public:
  void push(std::string text) {
    std::lock_guard lock(m_);
    q_.push_back(read_message(text));
    cv_.notify_all();
  }
  json next() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !q_.empty(); })) return json();
    json v = q_.front();
    q_.pop_front();
    return v;
  }
  bool empty() {
    std::lock_guard lock(m_);
    return q_.empty();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<json> q_;
};

struct BridgeTest : ::testing::Test {
  testsupport::TempDir dir{"bv-bridge"};
  NoDesktop desktop;
  std::unique_ptr<lib::CoreHost> core;
  Outbox out;

  void SetUp() override {
    auto started = lib::start_core(desktop, testsupport::offline_start(dir.path().string()));
    ASSERT_TRUE(started) << started.error().message;
    core = std::move(*started);
  }
  void TearDown() override {
    if (core) core->shutdown();
  }
  std::shared_ptr<bridge::Session> session(std::string window = "main", bridge::OperationFn ops = {}) {
    return bridge::Session::create(*core, std::move(window), [this](std::string t) { out.push(std::move(t)); },
                                   std::move(ops));
  }
  static std::string invoke(int id, std::string name, std::string args = "{}") {
    return json{{"t", "invoke"}, {"id", id}, {"name", name}, {"args", args}}.dump();
  }
};

TEST_F(BridgeTest, AppVersionAnswersAsJsonText) {
  auto s = session();
  s->receive(invoke(7, "app_version"));
  json r = out.next();
  EXPECT_EQ(r["t"], "reply");
  EXPECT_EQ(r["id"], 7);
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(json::parse(r["value"].get<std::string>()), json(lib::app_version()));
}

TEST_F(BridgeTest, FaultyCallsAnswerWithSentences) {
  auto s = session();
  const std::pair<std::string, std::string> cases[] = {
      {json{{"t", "invoke"}, {"id", 1}}.dump(), "the command name is missing"},
      {invoke(2, "app_version", "{not json"), "the arguments of `app_version` are not valid JSON"},
      {json{{"t", "invoke"}, {"id", 3}, {"name", "app_version"}, {"args", json::object()}}.dump(),
       "the arguments of `app_version` are not JSON text"},
      {invoke(4, "framework:format_disk"), "the operation `framework:format_disk` is not allowed for the window `main`"},
      {invoke(5, "framework:listen"), "the operation `framework:listen` is not allowed for the window `main`"},
      {invoke(6, "framework:dialog_open"), "the operation `framework:dialog_open` is not supported here"},
  };
  for (const auto& [msg, sentence] : cases) {
    s->receive(msg);
    json r = out.next();
    EXPECT_EQ(r["ok"], false) << msg;
    EXPECT_EQ(r["error"], sentence) << msg;
  }
  // A command the core does not know still answers, with the core's own sentence.
  s->receive(invoke(8, "no_such_command"));
  json r = out.next();
  EXPECT_EQ(r["id"], 8);
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r["error"].get<std::string>().empty());
}

TEST_F(BridgeTest, MessagesWithoutAnIdGetNoAnswer) {
  auto s = session();
  for (const char* m : {"", "[]", "{\"t\":1}", "{\"t\":\"invoke\",\"name\":\"app_version\"}", "{\"t\":\"bogus\"}"})
    s->receive(m);
  s->receive(invoke(1, "app_version"));
  EXPECT_EQ(out.next()["id"], 1);  // the first and only answer
  EXPECT_TRUE(out.empty());
}

TEST_F(BridgeTest, FrameworkOperationsArePerWindow) {
  std::string seen;
  auto ops = [&](const std::string& op, json args, bridge::OperationReply reply) {
    seen = op + " " + args.dump();
    reply(json("/home/u/picked.txt"));
  };
  auto main = session("main", ops);
  main->receive(invoke(1, "framework:dialog_save", R"({"title":"Export"})"));
  json r = out.next();
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["value"], "\"/home/u/picked.txt\"");
  EXPECT_EQ(seen, R"(framework:dialog_save {"title":"Export"})");

  seen.clear();
  auto other = session("preview", ops);
  other->receive(invoke(2, "framework:dialog_save"));
  r = out.next();
  EXPECT_EQ(r["error"], "the operation `framework:dialog_save` is not allowed for the window `preview`");
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(bridge::operation_allowed("main", "framework:open_url"));
  EXPECT_FALSE(bridge::operation_allowed("Main", "framework:open_url"));
}

// The page offers a choice by the code, never by the sentence's words; a refusal without one has none.
TEST_F(BridgeTest, ARefusalsCodeTravelsBesideItsSentence) {
  const std::string sentence = "/srv/a.txt already exists; choose Replace to overwrite it";
  auto main = session("main", [&](const std::string&, json, bridge::OperationReply reply) {
    reply(util::fail(util::Error(sentence, util::codes::kExists)));
  });
  main->receive(invoke(1, "framework:dialog_save"));
  json r = out.next();
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], sentence);
  EXPECT_EQ(r["code"], "exists");
  main->receive(invoke(2, "framework:format_disk"));
  r = out.next();
  EXPECT_EQ(r["ok"], false);
  EXPECT_FALSE(r.contains("code"));
}

TEST_F(BridgeTest, EventsReachOnlyListenedNamesUntilClosed) {
  auto s = session();
  s->event("term://data", json{{"sessionId", "a"}});
  s->receive(R"({"t":"listen","event":"term://data"})");
  s->event("vnc://frame", json{{"x", 1}});
  s->event("term://data", json{{"sessionId", "b"}, {"data", "\xff ok"}});
  json e = out.next();
  EXPECT_EQ(e["t"], "event");
  EXPECT_EQ(e["event"], "term://data");
  // Invalid UTF-8 in a payload is replaced, never thrown on.
  EXPECT_EQ(json::parse(e["payload"].get<std::string>()),
            (json{{"sessionId", "b"}, {"data", "\xef\xbf\xbd ok"}}));
  EXPECT_TRUE(out.empty());

  s->receive(R"({"t":"unlisten","event":"term://data"})");
  s->event("term://data", json{{"sessionId", "c"}});
  EXPECT_TRUE(out.empty());

  s->receive(R"({"t":"listen","event":"term://data"})");
  s->close();
  s->event("term://data", json{{"sessionId", "d"}});
  s->receive(invoke(9, "app_version"));
  // Give the core the chance to answer; the closed session must drop the reply.
  auto probe = session();
  probe->receive(invoke(10, "app_version"));
  EXPECT_EQ(out.next()["id"], 10);
  EXPECT_TRUE(out.empty());
}

// A transport that counts what it holds for the page gets the events apart from the answers.
TEST_F(BridgeTest, EventsTakeTheirOwnSenderWhenOneIsGiven) {
  Outbox events;
  auto s = bridge::Session::create(
      *core, "main", [this](std::string t) { out.push(std::move(t)); }, {}, {},
      [&events](std::string t) { events.push(std::move(t)); });
  s->receive(R"({"t":"listen","event":"term://data"})");
  s->event("term://data", json{{"sessionId", "a"}});
  s->receive(invoke(1, "app_version"));
  EXPECT_EQ(events.next()["event"], "term://data");
  EXPECT_EQ(out.next()["id"], 1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(out.empty());
}

// The page is outside the core's trust: a message nested deeper than the records layer reads, or
// larger than the fixed limit, is answered with one sentence before anything copies or walks it,
// and the core keeps answering.
TEST_F(BridgeTest, DeepOrHugeMessagesAreRefusedWithOneSentence) {
  auto s = session();
  const std::string deep_id = R"({"t":"invoke","name":"app_version","id":)" + std::string(100000, '[') +
                              std::string(100000, ']') + "}";
  const std::string deep_args = invoke(3, "app_version", std::string(100000, '[') + std::string(100000, ']'));
  const std::string huge =
      invoke(4, "app_version", R"({"pad":")" + std::string(bridge::kMaxMessageBytes, 'x') + R"("})");
  const std::string at_limit = "[" + std::string(127, '[') + std::string(128, ']');  // 128 levels: read
  const struct {
    std::string message;
    json id;
    std::string sentence;
  } cases[] = {
      {deep_id, nullptr, "the message from the page nests more than 128 levels"},
      {deep_args, 3, "the arguments of `app_version` nest more than 128 levels"},
      {huge, nullptr, "the message from the page is larger than 16 MiB"},
      {invoke(5, "app_version", at_limit), 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    s->receive(c.message);
    json r = out.next();
    EXPECT_EQ(r["t"], "reply");
    EXPECT_EQ(r["id"], c.id);
    if (c.sentence.empty()) {
      EXPECT_EQ(r["ok"], true);
    } else {
      EXPECT_EQ(r["ok"], false);
      EXPECT_EQ(r["error"], c.sentence);
    }
  }
  s->receive(invoke(6, "app_version"));
  EXPECT_EQ(out.next()["id"], 6);
  EXPECT_TRUE(out.empty());
}


// A core that answers every call with `value`.
struct AnsweringCore final : lib::CoreHost {
  json value;
  void invoke(std::string, json, lib::ReplyFn reply) override { reply(value); }
  void shutdown() override {}
  bool start_background() override { return false; }
  std::vector<lib::CommandEntry> commands() const override { return {}; }
};

// Large listings answer with their text written straight from the records. The page must get the
// very bytes the generic value would have given, and in-process callers the very value.
TEST(PreparedAnswers, SameTextAndValueAsTheGenericValue) {
  std::vector<models::Server> servers(3);
  servers[0].id = "srv-1";
  servers[0].name = "caf\xC3\xA9 \"quoted\"\n";
  servers[0].tags = {"prod", "b"};
  servers[0].group = "edge";
  servers[0].access = {models::AccessMethod{}, models::AccessMethod{}};
  servers[0].access[1].auth_id = "auth-1";
  servers[0].notes = {
      models::ServerNote{"n-1", "bad \xFF byte", "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"}};
  servers[1].id = "srv-2";
  servers[1].patch_interval_hours = 24;
  servers[1].source_vmid = 101;
  servers[1].from_brevane = true;
  std::vector<cloudflare::DnsRecord> records(2);
  records[0] = {"r-1", "z-1", "MX", "example.test", "mail.example.test", false, 300, 10, std::nullopt};
  records[1] = {"r-2",
                "z-1",
                "SRV",
                "_sip._tcp.example.test",
                "",
                true,
                1,
                std::nullopt,
                json{{"weight", 5}, {"target", "sip.example.test"}, {"port", 5060}, {"ratio", -0.5}}};
  const auto same = [](const auto& v) {
    const json prepared = lib::prepared_answer_value(v);
    EXPECT_EQ(bridge::to_json_text(prepared), bridge::to_json_text(rec::to_value(v)));
    EXPECT_EQ(lib::answer_value(prepared), rec::to_value(v));
  };
  same(servers);
  same(records);
  same(std::vector<models::Server>{});

  // The page's reply message for a prepared answer is the one the generic value gives.
  AnsweringCore core;
  std::vector<std::string> sent;
  auto session = bridge::Session::create(core, "main", [&](std::string t) { sent.push_back(std::move(t)); });
  for (const json& value : {rec::to_value(servers), lib::prepared_answer_value(servers)}) {
    core.value = value;
    session->receive(BridgeTest::invoke(7, "list_servers"));
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], sent[0]);
  const json plain = {{"a", 1}};
  EXPECT_EQ(lib::answer_value(plain), plain);
  EXPECT_FALSE(lib::prepared_text(json::binary({1, 2})));
  EXPECT_FALSE(lib::prepared_text(json::binary({1, 2}, 7)));
}

// Quotes and backslashes at every place in and across 16-byte blocks, runs of them, text too short
// for a block, bytes outside ASCII and control characters (written escaped): a prepared answer's
// reply must come out as the generic value's reply does.
TEST(PreparedAnswers, QuotedReplyIsTheGenericValuesWhereverTheQuotesFall) {
  AnsweringCore core;
  std::vector<std::string> sent;
  auto session = bridge::Session::create(core, "main", [&](std::string t) { sent.push_back(std::move(t)); });
  std::vector<json> values;
  for (std::size_t len : {0u, 1u, 13u, 14u, 15u, 16u, 29u, 30u, 31u, 46u, 47u, 80u})
    for (std::size_t at = 0; at < len; at += 3) {
      std::string s(len, 'a');
      s[at] = '"';
      if (at + 1 < len) s[at + 1] = '\\';
      values.push_back(json::array({s, "x\\y"}));
    }
  values.push_back(json::array({std::string(40, '"'), std::string(33, '\\')}));
  values.push_back(json::array({"caf\xC3\xA9 \"q\" " + std::string(40, 'b'), "tab\tline\n"}));
  for (const json& v : values) {
    sent.clear();
    for (const json& answer : {v, lib::prepared_answer_value(v)}) {
      core.value = answer;
      session->receive(BridgeTest::invoke(3, "list_servers"));
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], sent[0]) << v.dump();
  }
}

// A successful reply is its header line and then the value's compact text as it is, not quoted into
// a string member, so the page parses a large listing once. Text that is not valid UTF-8 (which the
// page's transports cannot carry) has its broken sequences replaced.
TEST(PreparedAnswers, ASuccessfulReplyIsItsHeaderLineAndThenTheValuesText) {
  AnsweringCore core;
  std::vector<std::string> sent;
  auto session = bridge::Session::create(core, "main", [&](std::string t) { sent.push_back(std::move(t)); });
  const std::string head = "{\"id\":3,\"ok\":true,\"t\":\"reply\"}\n";
  const json value = json::array({"say \"hi\"\\", "line\nbreak", "caf\xC3\xA9", 7, nullptr});
  const struct {
    const char* what;
    json answer;
    std::string text;
  } cases[] = {
      {"generic value", value, rec::dump_compact(value)},
      {"prepared answer", lib::prepared_answer_text(R"(["a\"b","c"])"), R"(["a\"b","c"])"},
      {"broken prepared text", lib::prepared_answer_text("[\"a\xFF\"]"), "[\"a\xEF\xBF\xBD\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    core.value = c.answer;
    session->receive(BridgeTest::invoke(3, "list_servers"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], head + c.text);
  }
}

// A transport that takes a lent text gets a written answer's reply out of the answer's own buffer,
// the same message the copy would be, the longest header included; text to repair, or a transport
// that takes no lent text, gets the copy through send.
TEST(PreparedAnswers, AWrittenAnswersReplyIsLentFromItsBufferWhereTheTransportTakesIt) {
  AnsweringCore core;
  std::vector<std::string> sent, lent;
  auto send = [&](std::string t) { sent.push_back(std::move(t)); };
  auto lending = bridge::Session::create(core, "main", send, {}, {}, {},
                                         [&](std::string_view t) { lent.emplace_back(t); });
  auto copying = bridge::Session::create(core, "main", send);
  const struct {
    const char* what;
    std::shared_ptr<bridge::Session> session;
    json id;
    std::string text, reply;
    bool is_lent;
  } cases[] = {
      {"lent", lending, 3, R"(["a\"b","c"])", "{\"id\":3,\"ok\":true,\"t\":\"reply\"}\n[\"a\\\"b\",\"c\"]",
       true},
      {"the longest header", lending, json(std::numeric_limits<std::int64_t>::min()), "[1]",
       "{\"id\":-9223372036854775808,\"ok\":true,\"t\":\"reply\"}\n[1]", true},
      {"text to repair", lending, 3, "[\"a\xFF\"]",
       "{\"id\":3,\"ok\":true,\"t\":\"reply\"}\n[\"a\xEF\xBF\xBD\"]", false},
      {"no lent text taken", copying, 3, "[1]", "{\"id\":3,\"ok\":true,\"t\":\"reply\"}\n[1]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent.clear();
    lent.clear();
    std::vector<std::uint8_t> buffer(lib::kAnswerHeadRoom, ' ');
    buffer.insert(buffer.end(), c.text.begin(), c.text.end());
    core.value = lib::written_answer(std::move(buffer));
    c.session->receive(json{{"t", "invoke"}, {"id", c.id}, {"name", "list_servers"}, {"args", "{}"}}.dump());
    const auto& got = c.is_lent ? lent : sent;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.reply);
    EXPECT_EQ((c.is_lent ? sent : lent).size(), 0u);
  }
}

// A large listing writes into the buffer the last one left, while that buffer's size fits it; one
// far larger than the listing needs is let go, and only a written answer's buffer is kept.
TEST(PreparedAnswers, TheKeptAnswerBufferFollowsTheListingsSize) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct Case {
    const char* what;
    std::size_t capacity, used;  // of the answer given back
    bool written;                // written straight into its buffer (else a prepared copy)
    std::size_t next;            // what the next listing expects
    bool kept, reused;
  };
  const Case cases[] = {
      {"same size again", 8 * MiB, 8 * MiB, true, 8 * MiB, true, true},
      {"somewhat smaller", 8 * MiB, 8 * MiB, true, 4 * MiB, true, true},
      {"larger", 8 * MiB, 8 * MiB, true, 12 * MiB, true, false},
      {"far smaller", 8 * MiB, 8 * MiB, true, MiB / 2, true, false},
      {"mostly unused", 8 * MiB, MiB, true, 8 * MiB, false, false},
      {"small", MiB / 4, MiB / 4, true, MiB / 4, false, false},
      {"a prepared copy", 8 * MiB, 8 * MiB, false, 8 * MiB, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)lib::AnswerBuffers::take(0);  // empties what an earlier case kept
    std::vector<std::uint8_t> b;
    b.reserve(c.capacity);
    b.resize(c.used, '1');
    json answer = c.written ? lib::written_answer(std::move(b))
                            : json::binary(std::move(b), lib::kPreparedAnswerSubtype);
    ASSERT_TRUE(lib::prepared_text(answer));
    EXPECT_EQ(lib::leaves_freed_memory(answer), !c.written);
    lib::AnswerBuffers::give_back(answer);
    EXPECT_EQ(lib::AnswerBuffers::kept_capacity() > 0, c.kept);
    const std::vector<std::uint8_t> next = lib::AnswerBuffers::take(c.next);
    EXPECT_TRUE(next.empty());
    // A fresh buffer has the room asked for, the kept one its own.
    EXPECT_EQ(next.capacity(), c.reused ? c.capacity : c.next);
    EXPECT_EQ(lib::AnswerBuffers::kept_capacity(), 0u);
  }
}

}  // namespace
