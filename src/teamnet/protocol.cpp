#include "teamnet/protocol.hpp"

#include <fmt/format.h>

#include <set>

#include "util/bytes.hpp"
#include "util/records.hpp"

namespace teamnet {
namespace {

// Finds keys given twice among the members of the top-level object; nested values are not looked
// at. "serverId" and "server_id" name the same field. It also stops at the records layer's nesting
// limit, before any tree is built: copying or printing a value walks it recursively, so a request
// nested a million levels deep would otherwise end the host on the first copy.
class TopKeys : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> duplicate;
  bool too_deep = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    const std::string name = k == "server_id" ? "serverId" : k;
    if (!seen_.insert(name).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }
  std::string error;

 private:
  bool enter() {
    if (++depth_ > rec::kMaxDepth) too_deep = true;
    return !too_deep;
  }
  int depth_ = 0;
  std::set<std::string> seen_;
};

util::Result<std::string> text_field(const Json& obj, const char* key, bool required) {
  auto it = obj.find(key);
  if (it == obj.end() || (!required && it->is_null())) {
    if (required) return util::fail(fmt::format("missing field `{}`", key));
    return std::string();
  }
  if (!it->is_string()) return util::fail(fmt::format("invalid type for `{}`, expected a string", key));
  return it->get<std::string>();
}

util::Result<std::string> server_id_field(const Json& obj) {
  if (obj.contains("serverId")) return text_field(obj, "serverId", true);
  if (obj.contains("server_id")) return text_field(obj, "server_id", true);
  return util::fail("missing field `server_id`");
}

}  // namespace

util::Result<Request> decode_request(std::string_view body) {
  TopKeys keys;
  if (!Json::sax_parse(body.begin(), body.end(), &keys)) {
    if (keys.duplicate) return util::fail(fmt::format("duplicate field `{}`", *keys.duplicate));
    if (keys.too_deep) return util::fail("recursion limit exceeded");
    return util::fail("request is not JSON: " + keys.error);
  }
  Json obj = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!obj.is_object()) return util::fail("invalid type, expected internally tagged enum Request");
  auto op_it = obj.find("op");
  if (op_it == obj.end()) return util::fail("missing field `op`");
  if (!op_it->is_string()) return util::fail("invalid type for `op`, expected variant identifier");
  const std::string op = op_it->get<std::string>();
#define BV_FIELD(var, key, req)                     \
  auto var##_r = text_field(obj, key, req);         \
  if (!var##_r) return util::fail(var##_r.error()); \
  std::string var = std::move(*var##_r)
  if (op == "hello") return Hello{};
  if (op == "enroll") {
    BV_FIELD(code, "code", true);
    BV_FIELD(username, "username", true);
    BV_FIELD(password, "password", true);
    BV_FIELD(device, "device", false);
    return Enroll{std::move(code), std::move(username), std::move(password), std::move(device)};
  }
  if (op == "sync") {
    BV_FIELD(token, "token", true);
    BV_FIELD(have, "have", false);
    return Sync{std::move(token), std::move(have)};
  }
  if (op == "logs") {
    BV_FIELD(token, "token", true);
    auto ev = obj.find("events");
    if (ev == obj.end()) return util::fail("missing field `events`");
    if (!ev->is_array()) return util::fail("invalid type for `events`, expected a sequence");
    return Logs{std::move(token), ev->get<std::vector<Json>>()};
  }
  const bool metrics = op == "metrics";
  std::optional<FileOperation> file_op;
  if (op == "file-open") file_op = FileOperation::Open;
  if (op == "file-list") file_op = FileOperation::List;
  if (op == "file-download" || op == "file-stream") file_op = FileOperation::Download;
  if (!metrics && !file_op)
    return util::fail(
        fmt::format("unknown variant `{}`, expected one of `hello`, `enroll`, `sync`, `metrics`, "
                    "`file-open`, `file-list`, "
                    "`file-download`, `file-stream`, `logs`",
                    op));
  BV_FIELD(token, "token", true);
  auto server_id = server_id_field(obj);
  if (!server_id) return util::fail(server_id.error());
  if (metrics) return Metrics{std::move(token), std::move(*server_id)};
  // "file-open" carries no path; "file-list" lists the home directory without one.
  std::string path;
  if (*file_op != FileOperation::Open) {
    BV_FIELD(p, "path", *file_op == FileOperation::Download);
    path = std::move(p);
  }
#undef BV_FIELD
  bool keep = false;
  if (auto k = obj.find("keep"); k != obj.end()) {
    if (!k->is_boolean()) return util::fail("invalid type for `keep`, expected a boolean");
    keep = k->get<bool>();
  }
  return FileRequest{*file_op,        std::move(token),    std::move(*server_id),
                     std::move(path), op == "file-stream", keep};
}

namespace {
util::Result<Json> checked_reply(util::Result<Json> parsed) {
  if (!parsed) {
    const std::string& why = parsed.error().message;
    if (why.starts_with("recursion limit exceeded"))
      return util::fail("the Brevane sent a reply we could not read", "recursion limit exceeded");
    return util::fail("the Brevane sent a reply we could not read", why);
  }
  Json reply = std::move(*parsed);
  if (reply.is_object()) {
    auto ok = reply.find("ok");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
    auto error = reply.find("error");
    if (error != reply.end() && error->is_string()) return util::fail(error->get<std::string>());
  }
  return util::fail("the Brevane refused the request");
}
}  // namespace

util::Result<Json> decode_reply(std::string_view body) {
  // The records layer's reader, not the generic parser: a download's reply is one string of several
  // megabytes, which the generic parser takes in a character at a time (a fifth of a second for
  // 4 MiB) and the records reader at memory speed. It also stops at the records layer's nesting
  // limit before it builds anything: the reply goes on to be copied and printed (into the page,
  // into the store), and those walks recurse.
  return checked_reply(rec::parse_value(body));
}

util::Result<Json> decode_reply(std::string_view body, std::string_view bytes_member) {
  return checked_reply(rec::parse_value(body, bytes_member));
}

Json err_response(std::string_view text) {
  return Json{{"ok", false}, {"error", std::string(text)}};
}

namespace {
// The frame whose body stands behind four bytes left for its length, with the length written in.
util::Result<std::string> with_length(std::string frame) {
  const std::size_t n = frame.size() - 4;
  if (n > kMaxFrameBytes) return util::fail("response too large");
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(n >> (24 - 8 * i));
  return frame;
}
}  // namespace

util::Result<std::string> encode_frame(const Json& value) {
  // The records layer's writer, not the generic one: a download's reply holds a string of
  // megabytes, which the generic writer escapes a character at a time into a string it keeps
  // growing, and the frame then copied once more. The text goes straight behind the four bytes
  // of its length.
  std::string out(4, '\0');
  try {
    rec::TextWriter w(out, false);
    w.any(value);
  } catch (const std::exception& e) {
    return util::fail("the reply could not be written", e.what());
  }
  return with_length(std::move(out));
}

util::Result<std::string> frame_body(std::string_view body) {
  std::string out;
  out.reserve(4 + body.size());
  out.append(4, '\0');
  out += body;
  return with_length(std::move(out));
}

util::Result<void> piece_frame_into(std::string& out, char kind, std::string_view payload) {
  const std::size_t n = payload.size() + 1;
  if (n > kMaxFrameBytes) return util::fail("response too large");
  out.clear();
  out.reserve(5 + payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(n >> (24 - 8 * i)));
  out.push_back(kind);
  out += payload;
  return {};
}

util::Result<std::string> piece_frame(char kind, std::string_view payload) {
  std::string out;
  BV_TRY_VOID(piece_frame_into(out, kind, payload));
  return out;
}

util::Result<std::uint32_t> check_frame_length(const std::uint8_t p[4]) {
  const std::uint32_t n = util::load_be32(p);
  if (n == 0 || n > kMaxFrameBytes) return util::fail(fmt::format("frame length {} out of range", n));
  return n;
}

}  // namespace teamnet
