#include <gtest/gtest.h>

#include "util/records.hpp"

#include "util/base64.hpp"

namespace {

enum class Proto { Ssh, Vnc, Rdp };
struct Method {
  Proto protocol = Proto::Ssh;
  std::uint16_t port = 0;
  bool operator==(const Method&) const = default;
};
std::string default_name() { return "unnamed"; }
struct Host {
  std::string id;
  std::string name;
  std::optional<std::string> group;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  std::uint16_t port = 0;
  std::vector<Method> methods;
  bool from_team = false;
  double load = 0;
  std::map<std::string, std::string> config;
  rec::Json extra;
  bool operator==(const Host&) const = default;
};

struct Everything {
  bool operator==(const Everything&) const = default;
};
// Field names the text writer cannot take from its ready-made blocks: one to escape, one too long.
struct OddNames {
  std::string quoted;
  std::string long_name;
  std::string plain;
};
// A member of every scalar shape the text writer puts in one step with its name.
struct Scalars {
  std::string text;
  bool yes = false;
  bool no = false;
  std::int8_t small = 0;
  std::int64_t lowest = 0;
  std::uint64_t highest = 0;
  std::optional<std::uint32_t> count;
  std::optional<std::int32_t> unset;
  Proto proto = Proto::Ssh;
  Proto outside = Proto::Ssh;
  std::optional<Proto> maybe;
  std::optional<Proto> absent;
  std::optional<std::string> word;
  double ratio = 0;
};
// The same member kept as its text and read into a generic value.
template <class V>
struct Carrier {
  V value;
  std::uint16_t port = 0;
};
struct Urls {
  std::vector<std::string> values;
  bool operator==(const Urls&) const = default;
};
struct Scope {
  std::variant<Everything, Urls> value;
  bool operator==(const Scope&) const = default;
};

}  // namespace

template <>
struct rec::Describe<Proto> {
  static constexpr std::string_view name = "Proto";
  static constexpr auto variants =
      rec::variants<Proto>({{Proto::Ssh, "ssh"}, {Proto::Vnc, "vnc"}, {Proto::Rdp, "rdp"}});
};
template <>
struct rec::Describe<Method> {
  static constexpr std::string_view name = "Method";
  static constexpr auto fields =
      rec::fields(rec::field("protocol", &Method::protocol), rec::field("port", &Method::port));
};
template <>
struct rec::Describe<Host> {
  static constexpr std::string_view name = "Host";
  static constexpr auto fields = rec::fields(
      rec::field("id", &Host::id), rec::field("name", &Host::name, rec::default_fn<&default_name>),
      rec::field("group", &Host::group), rec::field("note", &Host::note, rec::defaulted, rec::skip_none),
      rec::field("tags", &Host::tags, rec::defaulted, rec::skip_empty),
      rec::field("port", &Host::port, rec::default_value<22>), rec::field("methods", &Host::methods, rec::defaulted),
      rec::field("fromTeam", &Host::from_team, rec::defaulted, rec::skip_false),
      rec::field("load", &Host::load, rec::defaulted), rec::field("config", &Host::config, rec::defaulted),
      rec::field("extra", &Host::extra, rec::defaulted));
};
template <>
struct rec::Describe<OddNames> {
  static constexpr std::string_view name = "OddNames";
  static constexpr auto fields =
      rec::fields(rec::field("say \"hi\"\n", &OddNames::quoted),
                  rec::field("a_field_name_longer_than_any_block_of_ready_text_holds", &OddNames::long_name),
                  rec::field("plain", &OddNames::plain));
};
template <>
struct rec::Describe<Scalars> {
  using T = Scalars;
  static constexpr std::string_view name = "Scalars";
  static constexpr auto fields = rec::fields(
      rec::field("text", &T::text), rec::field("yes", &T::yes), rec::field("no", &T::no),
      rec::field("small", &T::small), rec::field("lowest", &T::lowest), rec::field("highest", &T::highest),
      rec::field("count", &T::count), rec::field("unset", &T::unset), rec::field("proto", &T::proto),
      rec::field("outside", &T::outside), rec::field("maybe", &T::maybe), rec::field("absent", &T::absent),
      rec::field("word", &T::word), rec::field("ratio", &T::ratio));
};
template <class V>
struct rec::Describe<Carrier<V>> {
  static constexpr std::string_view name = "Carrier";
  static constexpr auto fields =
      rec::fields(rec::field("value", &Carrier<V>::value), rec::field("port", &Carrier<V>::port));
};
template <>
struct rec::Describe<Everything> {
  static constexpr std::string_view name = "Everything";
  static constexpr auto fields = rec::fields();
};
template <>
struct rec::Describe<Urls> {
  static constexpr std::string_view name = "Urls";
  static constexpr auto fields = rec::fields(rec::field("values", &Urls::values));
};
template <>
struct rec::Describe<Scope> {
  static constexpr std::string_view name = "Scope";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives = rec::alternatives<Scope>(rec::alt<Everything>("everything"), rec::alt<Urls>("urls"));
};

namespace {

Host sample() {
  Host h;
  h.id = "srv-1";
  h.name = "web \"one\"\n\x01";
  h.group = "prod";
  h.tags = {"a", "é"};
  h.port = 2222;
  h.methods = {{Proto::Vnc, 5900}};
  h.from_team = true;
  h.load = 0.25;
  h.config = {{"k", "v"}};
  h.extra = rec::Json{{"z", 1}, {"a", {true, nullptr}}};
  return h;
}

TEST(Records, RoundTripInAllThreeForms) {
  Host h = sample();
  auto pretty = rec::to_pretty(h);
  auto compact = rec::to_compact(h);
  auto value = rec::to_value(h);
  EXPECT_EQ(rec::from_text<Host>(pretty).value(), h);
  EXPECT_EQ(rec::from_text<Host>(compact).value(), h);
  EXPECT_EQ(rec::from_value<Host>(value).value(), h);
  // Declaration order in text, byte order in the generic value.
  EXPECT_EQ(compact.rfind(R"({"id":"srv-1","name":"web \"one\"\n\u0001","group")", 0), 0u);
  EXPECT_EQ(value.begin().key(), "config");
  EXPECT_EQ(rec::from_text<Host>(rec::dump_compact(value)).value(), h);
}

TEST(Records, PrettyTextLayout) {
  Host h;
  h.id = "x";
  h.methods = {{Proto::Ssh, 22}};
  EXPECT_EQ(rec::to_pretty(h),
            "{\n  \"id\": \"x\",\n  \"name\": \"\",\n  \"group\": null,\n  \"port\": 0,\n  \"methods\": [\n    {\n"
            "      \"protocol\": \"ssh\",\n      \"port\": 22\n    }\n  ],\n  \"load\": 0.0,\n  \"config\": {},\n"
            "  \"extra\": null\n}");
}

TEST(Records, DefaultsSkipsAndNonFiniteFloats) {
  auto h = rec::from_text<Host>(R"({"id":"a"})").value();
  EXPECT_EQ(h.name, "unnamed");
  EXPECT_EQ(h.port, 22);
  EXPECT_FALSE(h.group.has_value());
  EXPECT_TRUE(h.tags.empty());
  h.load = std::nan("");
  auto text = rec::to_compact(h);
  EXPECT_EQ(text.find("fromTeam"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_NE(text.find("\"group\":null"), std::string::npos);
  EXPECT_NE(text.find("\"load\":null"), std::string::npos);
  EXPECT_TRUE(rec::to_value(h)["load"].is_null());
}

struct ErrCase {
  const char* text;
  const char* message;
};

TEST(Records, TextErrors) {
  const ErrCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 15"},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 22"},
      {R"({"id":"a","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 19"},
      {R"({"id":"a","port":6.5})", "invalid type: floating point `6.5`, expected u16 at line 1 column 20"},
      {R"({"id":"a","port":3e1})", "invalid type: floating point `30.0`, expected u16 at line 1 column 20"},
      {R"({"id":"a","methods":[{"protocol":"SSH","port":1}]})",
       "unknown variant `SSH`, expected one of `ssh`, `vnc`, `rdp` at line 1 column 38"},
      {R"({"id":"a","methods":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
      {"\"str\"", "invalid type: string \"str\", expected struct Host at line 1 column 5"},
      {"{\"id\":\"a\"}\n x", "trailing characters at line 2 column 2"},
      {"[]", "invalid length 0, expected struct Host with 11 elements at line 1 column 2"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<Host>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(Records, ValueErrorsAndLastDuplicateWins) {
  auto bad = rec::from_value<Host>(rec::Json{{"id", "a"}, {"port", "x"}, {"group", 1}});
  // Keys are met in byte order: "group" comes before "port".
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
  EXPECT_EQ(rec::from_value<Host>(rec::Json::array({"a", "n", nullptr})).value().id, "a");
  EXPECT_EQ(rec::from_value<Host>(rec::Json(5)).error().message, "invalid type: integer `5`, expected struct Host");
  auto parsed = rec::parse_value(R"({"id":"a","id":"b"})").value();
  EXPECT_EQ(rec::from_value<Host>(parsed).value().id, "b");
}

TEST(Records, ArrayForm) {
  auto h = rec::from_text<Host>(R"(["a","n",null])").value();
  EXPECT_EQ(h.id, "a");
  EXPECT_EQ(h.port, 22);
  // An optional without a default is still required by position.
  EXPECT_EQ(rec::from_text<Host>(R"(["a","n"])").error().message,
            "invalid length 2, expected struct Host with 11 elements at line 1 column 9");
  EXPECT_EQ(rec::from_text<Method>(R"(["ssh",1,2])").error().message, "trailing characters at line 1 column 10");
  EXPECT_EQ(rec::from_value<Method>(rec::Json::array({"ssh", 1, 2})).error().message,
            "invalid length 3, expected fewer elements in array");
}

TEST(Records, EnumForms) {
  EXPECT_EQ(rec::from_text<Method>(R"({"protocol":{"rdp":null},"port":1})").value().protocol, Proto::Rdp);
  EXPECT_EQ(rec::to_compact(Method{Proto::Rdp, 3389}), R"({"protocol":"rdp","port":3389})");
}

TEST(Records, TaggedUnion) {
  Scope s{Urls{{"https://a/"}}};
  auto text = rec::to_compact(s);
  EXPECT_EQ(text, R"({"kind":"urls","values":["https://a/"]})");
  EXPECT_EQ(rec::from_text<Scope>(R"({"values":["https://a/"],"kind":"urls"})").value(), s);
  EXPECT_EQ(rec::from_value<Scope>(rec::to_value(s)).value(), s);
  EXPECT_EQ(rec::from_text<Scope>(R"({"kind":"everything","x":1})").value(), Scope{Everything{}});
  const ErrCase cases[] = {
      {R"({})", "missing field `kind` at line 1 column 2"},
      {R"({"kind":"urls","kind":"urls"})", "duplicate field `kind` at line 1 column 22"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":"nope"})", "unknown variant `nope`, expected `everything` or `urls` at line 1 column 15"},
      {R"({"kind":"urls"})", "missing field `values` at line 1 column 15"},
      {R"({"kind":"urls","values":[],"values":[]})", "duplicate field `values` at line 1 column 39"},
      {R"(["urls"])", "invalid length 0, expected struct variant Scope::Urls with 1 element at line 1 column 8"},
      {R"("abc")", "invalid type: string \"abc\", expected internally tagged enum Scope at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = rec::from_text<Scope>(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  EXPECT_EQ(rec::from_text<Scope>(R"(["urls",["u"]])").value(), (Scope{Urls{{"u"}}}));
}

// A long array is counted ahead to make room for all of it at once. The count passes over strings
// holding commas, brackets and escaped quotes and over nested values, gives up on text that ends
// before the array does, and is refused where it would take more memory than such short text
// could fill.
TEST(Records, ArraysAreCountedAheadOfReading) {
  struct Case {
    const char* text;
    std::size_t element_size;
    std::size_t want;
  } cases[] = {
      {"[1]", 8, 1},
      {"[1, 2 ,3]", 8, 3},
      {R"(["a,b", "c\"],[", "\\", "]"])", 32, 4},
      {R"([[1,2],{"a":[3,4],"b":"}"},null])", 8, 3},
      {"[1,2", 8, 0},
      {R"([1,"2])", 8, 0},
      {R"([1,"2\)", 8, 0},
      {"[1,2,3]", 1 << 20, 0},
  };
  for (const auto& c : cases) {
    rec::TextSource s(c.text);
    s.begin_array();
    ASSERT_TRUE(s.next_element()) << c.text;
    EXPECT_EQ(s.elements_left(c.element_size), c.want) << c.text;
  }
  // Read from text and from a generic value, a long array takes exactly the room it needs.
  std::vector<std::string> many;
  for (int i = 0; i < 1000; ++i) many.push_back(i % 7 ? "x" + std::to_string(i) : "a, [b] \"c\" {d}");
  const std::string text = rec::to_pretty(many);
  const auto from_text = rec::from_text<std::vector<std::string>>(text).value();
  const auto from_value = rec::from_value<std::vector<std::string>>(nlohmann::json::parse(text)).value();
  EXPECT_EQ(from_text, many);
  EXPECT_EQ(from_text.capacity(), many.size());
  EXPECT_EQ(from_value.capacity(), many.size());
}

// The count looks at 64 bytes at a time: wherever a string, an escaped quote or backslash, a nested
// list or a bracket inside a string falls against those blocks, the count is the list's length.
TEST(Records, LongArraysAreCountedWhereverTheirStringsFall) {
  const std::string awkward[] = {R"("a\\")",    R"("b\"]")",    R"([2, {"c": "}]", "d": [[]]}])",
                                 R"("x\\\"[")", R"("\\\\")",    R"({})",
                                 R"("")",       R"("é\u00e9,")"};
  for (std::size_t pad = 0; pad < 140; ++pad) {
    std::string text = "[0" + std::string(pad, ' ');
    for (int round = 0; round < 3; ++round)
      for (const auto& e : awkward) text += ", " + std::string(pad % 7, ' ') + e;
    text += "]";
    const std::size_t want = nlohmann::json::parse(text).size();
    rec::TextSource s(text);
    s.begin_array();
    ASSERT_TRUE(s.next_element());
    EXPECT_EQ(s.elements_left(1), want) << text;
    // Cut short anywhere, the list has no count.
    for (std::size_t cut = text.size() - 70; cut < text.size(); ++cut) {
      rec::TextSource part(std::string_view(text).substr(0, cut));
      part.begin_array();
      ASSERT_TRUE(part.next_element());
      EXPECT_EQ(part.elements_left(1), 0u) << text.substr(0, cut);
    }
  }
}

// Strings and member names are read 16 bytes at a time until the first byte that needs care: for
// every length and every place of such a byte, the reader gives what the JSON library gives, and
// refuses what it refuses.
TEST(Records, StringsOfEveryLengthReadAsTheLibraryReadsThem) {
  const std::string special[] = {"\\\"", "\\\\", "\\n",  "\\u00e9", "\\ud83d\\ude00",
                                 "é",    "日",   "\x01", "\xff",    "\\x"};
  for (std::size_t length = 0; length < 40; ++length)
    for (std::size_t at = 0; at <= length; ++at)
      for (const auto& odd : special) {
        std::string body(length, 'k');
        body.insert(at, odd);
        const std::string quoted = "\"" + body + "\"";
        const auto library = nlohmann::json::parse(quoted, nullptr, false);
        const auto value = rec::from_text<std::string>(quoted);
        const auto keyed = rec::from_text<std::map<std::string, int>>("{" + quoted + ": 1}");
        if (library.is_discarded()) {
          EXPECT_FALSE(value) << quoted;
          EXPECT_FALSE(keyed) << quoted;
          continue;
        }
        ASSERT_TRUE(value) << quoted << ": " << value.error().message;
        EXPECT_EQ(*value, library.get<std::string>());
        ASSERT_TRUE(keyed) << quoted << ": " << keyed.error().message;
        EXPECT_EQ(keyed->begin()->first, library.get<std::string>());
      }
  // A record's member named with escapes is that member.
  const auto host = rec::from_text<Host>(R"({"\u0069d": "a", "na\u006De": "b"})");
  ASSERT_TRUE(host) << host.error().message;
  EXPECT_EQ(host->id, "a");
  EXPECT_EQ(host->name, "b");
}

TEST(Records, RecursionLimitAndStrings) {
  std::string deep = "{\"id\":\"a\",\"extra\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(rec::from_text<Host>(deep).has_value());
  std::string deeper = "{\"id\":\"a\",\"extra\":" + std::string(128, '[') + std::string(128, ']') + "}";
  auto r = rec::from_text<Host>(deeper);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("recursion limit exceeded", 0), 0u);
  EXPECT_EQ(rec::from_text<Host>(R"({"id":"\ud83d\ude00\u00e9\/"})").value().id, "\xF0\x9F\x98\x80\xC3\xA9/");
  EXPECT_FALSE(rec::from_text<Host>("{\"id\":\"\xFF\"}").has_value());
  Host bad;
  bad.id = "\xFF";
  EXPECT_EQ(rec::to_compact(bad).substr(0, 11), "{\"id\":\"\xEF\xBF\xBD\"");
}

}  // namespace

namespace {

// A value nested `depth` arrays deep, built without recursion (the library's destructor does not
// recurse either).
rec::Json nested(int depth) {
  rec::Json root = rec::Json::array();
  rec::Json* cur = &root;
  for (int i = 1; i < depth; ++i) {
    cur->push_back(rec::Json::array());
    cur = &cur->back();
  }
  return root;
}

}  // namespace

// Values that arrive already parsed (from another reader) are held to the same limit before they
// are copied or walked: the library's own copy recurses and a deep value would end the process.
TEST(Records, ValuesDeeperThanTheLimitAreRefusedBeforeAnyCopy) {
  EXPECT_TRUE(rec::within_depth(rec::Json(1)));
  EXPECT_TRUE(rec::within_depth(nested(128)));
  EXPECT_FALSE(rec::within_depth(nested(129)));
  EXPECT_FALSE(rec::within_depth(nested(100000)));
  EXPECT_TRUE(rec::within_depth(rec::Json{{"a", {1, 2}}, {"b", rec::Json::object()}}, 2));
  EXPECT_FALSE(rec::within_depth(rec::Json{{"a", {1, {2}}}}, 2));

  const struct {
    int depth;
    bool ok;
  } cases[] = {{127, true}, {128, true}, {129, false}, {100000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    rec::Json deep = nested(c.depth);
    auto as_value = rec::from_value<rec::Json>(deep);
    EXPECT_EQ(as_value.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(as_value.error().message, "recursion limit exceeded");
    }
    // Inside a record the field's own depth counts too.
    rec::Json host = {{"id", "h"}};
    host["extra"] = std::move(deep);  // moved, never copied: the test must not recurse either
    EXPECT_EQ(rec::from_value<Host>(host).has_value(), c.depth < 128);
    // A value arriving in a list of records: the containers opened so far count.
    rec::Json list = rec::Json::array();
    list.push_back(std::move(host));
    EXPECT_EQ(rec::from_value<std::vector<Host>>(list).has_value(), c.depth < 127);
  }
}

// The writers walk without recursion, so printing or copying through them never ends the process,
// whatever the depth; what they print reads back the same within the limit.
TEST(Records, WritersWalkAnyDepthWithoutRecursion) {
  rec::Json deep = nested(200000);
  const std::string text = rec::dump_compact(deep);
  EXPECT_EQ(text, std::string(200000, '[') + std::string(200000, ']'));
  rec::Json copy = rec::to_value(deep);
  EXPECT_FALSE(rec::within_depth(copy, 199999));
  EXPECT_TRUE(rec::within_depth(copy, 200000));
  EXPECT_FALSE(rec::parse_value(text).has_value());  // the reader keeps its limit

  rec::Json mixed = {{"b", {1, -2, 1.5, "x\n", nullptr, true}}, {"a", {{"k", rec::Json::object()}}}};
  EXPECT_EQ(rec::dump_compact(mixed), R"({"a":{"k":{}},"b":[1,-2,1.5,"x\n",null,true]})");
  EXPECT_EQ(rec::parse_value(rec::dump_pretty(mixed)).value(), mixed);
  EXPECT_EQ(rec::to_value(mixed), mixed);
}

// Text goes out unchanged when nothing in it needs escaping and escaped otherwise, checked in words
// and blocks that overlap: every length up to past the largest block run, with the one character
// that needs care (or is plain at the edge of the range) first, in the middle or last, as a value
// and as a key, both layouts, beside the JSON library's own printer.
TEST(Records, TextOfEveryLengthAndAwkwardCharacterMatchesAnIndependentPrinter) {
  const std::vector<std::string> awkward = {"", "\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\xC3\xA9"};
  for (std::size_t n = 0; n <= 140; ++n) {
    for (const auto& odd : awkward) {
      for (std::size_t at : {std::size_t{0}, n / 2, n}) {
        std::string text(n, 'x');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
        text.insert(std::min(at, text.size()), odd);
        const std::map<std::string, std::string> m = {{text, text}};
        const nlohmann::json j = m;
        SCOPED_TRACE("length " + std::to_string(n) + ", at " + std::to_string(at) + ", odd " + j.dump());
        EXPECT_EQ(rec::to_compact(m), j.dump());
        EXPECT_EQ(rec::to_pretty(m), j.dump(2));
        EXPECT_EQ(rec::to_compact(std::vector<std::string>{text}), nlohmann::json::array({text}).dump());
      }
    }
  }
  OddNames o{"a", "b", "c"};
  const nlohmann::json j = {
      {"say \"hi\"\n", "a"}, {"a_field_name_longer_than_any_block_of_ready_text_holds", "b"}, {"plain", "c"}};
  // The library sorts keys; the record keeps its declaration order, which here is not sorted.
  EXPECT_EQ(nlohmann::json::parse(rec::to_compact(o)), j);
  EXPECT_EQ(
      rec::to_compact(o),
      R"({"say \"hi\"\n":"a","a_field_name_longer_than_any_block_of_ready_text_holds":"b","plain":"c"})");
  EXPECT_EQ(rec::to_pretty(o),
            "{\n  \"say \\\"hi\\\"\\n\": \"a\",\n"
            "  \"a_field_name_longer_than_any_block_of_ready_text_holds\": \"b\",\n"
            "  \"plain\": \"c\"\n}");
}

// Record members of every scalar shape, in both layouts, beside the JSON library's printer: the
// extremes of each integer width, both booleans, optional values set and unset, an enumeration
// value outside its declared set (written as null, as a bare value of it is).
TEST(Records, ScalarMembersMatchAnIndependentPrinter) {
  Scalars v;
  v.text = "a \"b\"";
  v.yes = true;
  v.small = -128;
  v.lowest = std::numeric_limits<std::int64_t>::min();
  v.highest = std::numeric_limits<std::uint64_t>::max();
  v.count = 4294967295u;
  v.proto = Proto::Rdp;
  v.outside = static_cast<Proto>(7);
  v.maybe = Proto::Vnc;
  v.ratio = -0.5;
  const nlohmann::ordered_json j = {{"text", v.text},
                                    {"yes", true},
                                    {"no", false},
                                    {"small", -128},
                                    {"lowest", v.lowest},
                                    {"highest", v.highest},
                                    {"count", 4294967295u},
                                    {"unset", nullptr},
                                    {"proto", "rdp"},
                                    {"outside", nullptr},
                                    {"maybe", "vnc"},
                                    {"absent", nullptr},
                                    {"word", nullptr},
                                    {"ratio", -0.5}};
  EXPECT_EQ(rec::to_compact(v), j.dump());
  EXPECT_EQ(rec::to_pretty(v), j.dump(2));
  EXPECT_EQ(rec::to_compact(static_cast<Proto>(7)), "null");
  EXPECT_EQ(rec::to_value(v), nlohmann::json::parse(j.dump()));
  // Everything but the value outside the set reads back.
  v.outside = Proto::Ssh;
  v.small = 127;
  auto back = rec::from_text<Scalars>(rec::to_pretty(v));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(rec::to_compact(*back), rec::to_compact(v));
}

// A member kept as its text is read with every check of a generic value: the same texts are taken
// and refused with the same messages, and the text kept reads as the value.
TEST(Records, ARawValueIsCheckedAsAGenericValueIs) {
  const std::string cases[] = {
      R"({"value":{"b":[1,-2.5e3,"x\u00e9\n"],"a":null},"port":22})",
      R"({"port":22,"value":  [ true , false ] })",
      R"(["text",22])",
      R"({"value":{"a":1,"a":2},"port":1})",
      R"({"port":1})",
      R"({"value":1,"value":2,"port":1})",
      R"({"value":[1,],"port":1})",
      R"({"value":1e999,"port":1})",
      R"({"value":"\ud800","port":1})",
      "{\"value\":\"\xff\",\"port\":1}",
      "{\"value\":" + std::string(127, '[') + std::string(127, ']') + ",\"port\":1}",
      "{\"value\":" + std::string(128, '[') + std::string(128, ']') + ",\"port\":1}",
      R"({"value":)",
  };
  for (const auto& text : cases) {
    auto raw = rec::from_text<Carrier<rec::RawValue>>(text);
    auto value = rec::from_text<Carrier<rec::Json>>(text);
    ASSERT_EQ(raw.has_value(), value.has_value()) << text;
    if (!value) {
      EXPECT_EQ(raw.error().message, value.error().message) << text;
      continue;
    }
    EXPECT_EQ(raw->port, value->port);
    auto kept = rec::parse_value(raw->value.text);
    ASSERT_TRUE(kept) << raw->value.text;
    EXPECT_EQ(*kept, value->value) << text;
  }
}

// The compact text written straight from records with their members sorted is the generic value's:
// records and unions of every member shape, nested in lists, maps and optional values, appended to
// what the buffer already holds.
TEST(Records, SortedTextIsTheGenericValuesCompactText) {
  auto check = [](const auto& v) {
    std::string out = "head:";
    rec::append_sorted_compact(v, out);
    EXPECT_EQ(out, "head:" + rec::dump_compact(rec::to_value(v)));
  };
  Host h = sample();
  check(h);
  check(Host{});
  check(std::vector<Host>{h, Host{}, h});
  Scalars v;
  v.text = "a \"b\"";
  v.count = 7;
  v.maybe = Proto::Vnc;
  v.outside = static_cast<Proto>(7);
  v.ratio = std::numeric_limits<double>::quiet_NaN();
  check(v);
  check(OddNames{"a", "b", "c"});
  check(std::map<std::string, Scope>{{"e", Scope{Everything{}}}, {"u", Scope{Urls{{"https://a/", "\n"}}}}});
  check(std::optional<Host>());
  check(std::optional<Host>(h));
}

// Bytes in a generic value are written as their base64 string by every writer, and a named
// top-level member is read back as bytes only when its text is exact base64 without escapes; any
// other text is read as it always is, so the value written again is the same text.
TEST(Records, BytesAreWrittenAsBase64AndOneMemberIsReadBackAsBytes) {
  using rec::Json;
  const std::string raw("\xff\x00\x01 team bytes", 14);
  const Json with_bytes = {{"bytes", rec::bytes_value({raw.begin(), raw.end()})}, {"n", 1}};
  const Json with_text = {{"bytes", util::base64_encode(raw)}, {"n", 1}};
  EXPECT_EQ(rec::dump_compact(with_bytes), rec::dump_compact(with_text));
  EXPECT_EQ(rec::dump_pretty(with_bytes), rec::dump_pretty(with_text));
  EXPECT_EQ(rec::dump_compact(Json::array({rec::bytes_value({})})), R"([""])");
  rec::ValueWriter value;
  value.any(with_bytes);
  EXPECT_EQ(value.take(), with_text);
  // A binary value of any other kind stays what it was: null.
  EXPECT_EQ(rec::dump_compact(Json::binary({1, 2}, 7)), "null");
  EXPECT_EQ(rec::bytes_of(Json::binary({1, 2}, 7)), std::nullopt);

  auto bytes = [](std::string_view s) { return rec::bytes_value({s.begin(), s.end()}); };
  struct Case {
    std::string text;
    Json read;
  } cases[] = {
      {R"({"bytes":"AP8=","n":1})", {{"bytes", bytes(std::string("\0\xff", 2))}, {"n", 1}}},
      {R"({"bytes":""})", {{"bytes", bytes("")}}},
      {R"( { "bytes" : "QUJD" } )", {{"bytes", bytes("ABC")}}},
      // Escapes, text that is not exact base64 and other values are read as text.
      {R"({"bytes":"\/w=="})", {{"bytes", "/w=="}}},
      {R"({"bytes":"QUJ\u0044"})", {{"bytes", "QUJD"}}},
      {R"({"bytes":"QUJ="})", {{"bytes", "QUJ="}}},
      {R"({"bytes":"QUJ"})", {{"bytes", "QUJ"}}},
      {R"({"bytes":"QU==QUJD"})", {{"bytes", "QU==QUJD"}}},
      {R"({"bytes":"QUJD\n"})", {{"bytes", "QUJD\n"}}},
      {R"({"bytes":7})", {{"bytes", 7}}},
      {R"({"bytes":["QUJD"]})", {{"bytes", {"QUJD"}}}},
      // Only the top-level member of that name; a repeated one keeps the last.
      {R"({"x":{"bytes":"QUJD"}})", {{"x", {{"bytes", "QUJD"}}}}},
      {R"({"bytes":"QUJD","bytes":"RA=="})", {{"bytes", bytes("D")}}},
      {R"(["QUJD"])", {"QUJD"}},
      {R"("QUJD")", "QUJD"},
  };
  for (const auto& c : cases) {
    auto plain = rec::parse_value(c.text);
    auto read = rec::parse_value(c.text, "bytes");
    ASSERT_EQ(read.has_value(), plain.has_value()) << c.text;
    if (!read) {
      EXPECT_EQ(read.error().message, plain.error().message) << c.text;
      continue;
    }
    EXPECT_EQ(*read, c.read) << c.text;
    EXPECT_EQ(rec::dump_compact(*read), rec::dump_compact(*plain)) << c.text;
  }
  // A string cut off inside the text fails as it does without the member named.
  for (std::string cut : {R"({"bytes":"QUJD)", R"({"bytes":"QUJD")", R"({"bytes":"QUJD",)"}) {
    auto plain = rec::parse_value(cut);
    auto read = rec::parse_value(cut, "bytes");
    ASSERT_FALSE(plain.has_value()) << cut;
    ASSERT_FALSE(read.has_value()) << cut;
    EXPECT_EQ(read.error().message, plain.error().message) << cut;
  }
}
