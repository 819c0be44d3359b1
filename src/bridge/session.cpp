#include "bridge/session.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "lib/prepared_answer.hpp"
#include "util/huge_pages.hpp"
#include "util/records.hpp"
#include "util/text.hpp"

namespace bridge {
namespace {

struct Grant {
  std::string_view window;
  std::string_view operation;
};

// The framework's own operations the page may call, per window: the dialogs, the URL opener and the
// restart of the core in place; the event subscription of the protocol is checked too.
constexpr std::array<Grant, 6> kGrants{{
    {"main", "framework:dialog_open"},
    {"main", "framework:dialog_save"},
    {"main", "framework:open_url"},
    {"main", "framework:restart"},
    {"main", "framework:listen"},
    {"main", "framework:unlisten"},
}};

// An answer this long (a zone of about 100,000 DNS records) leaves freed memory worth keeping track of.
constexpr std::size_t kLargeAnswer = std::size_t{16} << 20;

// The header line of a successful reply, the members in the order of the generic value. The value's
// JSON text follows it as it is: compact JSON holds no raw line break, so the first one ends the
// header, and the page reads the value with one parse instead of unquoting it from a string first.
std::string reply_head(const nlohmann::json& id) {
  std::string out;
  {
    // The writer settles the text's length when it goes.
    rec::TextWriter w(out, false);
    w.begin_object();
    w.key("id");
    w.any(id);
    w.key("ok");
    w.boolean(true);
    w.key("t");
    w.string("reply");
    w.end_object();
  }
  out += '\n';
  return out;
}

// The reply message around a value's JSON text, in one buffer: the header line, then the text. The
// records writer makes a prepared answer valid UTF-8; text that is not (which a text frame and the
// window's strings cannot carry) has its broken sequences replaced.
std::string reply_with_text(const nlohmann::json& id, std::string_view answer) {
  const std::string head = reply_head(id);
  std::string repaired;
  if (!util::is_valid_utf8(answer)) {
    repaired = util::lossy_utf8(answer);
    answer = repaired;
  }
  std::string text;
  const std::size_t size = head.size() + answer.size();
  text.resize_and_overwrite(size, [&](char* out, std::size_t room) {
    // A reply this large is memory mapped afresh for it alone: faulted in by huge pages, not 4 KiB ones.
    util::advise_huge_pages(out, room);
    std::memcpy(out, head.data(), head.size());
    std::memcpy(out + head.size(), answer.data(), answer.size());
    return size;
  });
  return text;
}

bool is_depth_error(const util::Error& e) {
  return e.message.starts_with("recursion limit exceeded");
}

}  // namespace

bool operation_allowed(std::string_view window_label, std::string_view operation) {
  for (const auto& g : kGrants)
    if (g.window == window_label && g.operation == operation) return true;
  return false;
}

std::string to_json_text(const nlohmann::json& value) {
  // A prepared answer is that text already.
  if (auto text = lib::prepared_text(value)) return std::string(*text);
  // The records writer walks without recursion and replaces invalid UTF-8.
  return rec::dump_compact(value);
}

std::shared_ptr<Session> Session::create(lib::CoreHost& core, std::string window_label, Send send,
                                         OperationFn operations, Observer observer, Send events,
                                         SendView send_view) {
  return std::shared_ptr<Session>(new Session(core, std::move(window_label), std::move(send),
                                              std::move(operations), std::move(observer), std::move(events),
                                              std::move(send_view)));
}

Session::Session(lib::CoreHost& core, std::string window_label, Send send, OperationFn operations,
                 Observer observer, Send events, SendView send_view)
    : core_(core),
      window_(std::move(window_label)),
      send_(std::move(send)),
      events_(std::move(events)),
      send_view_(std::move(send_view)),
      operations_(std::move(operations)),
      observer_(std::move(observer)) {}

void Session::close() {
  std::lock_guard lock(m_);
  closed_ = true;
  listening_.clear();
}

bool Session::closed() {
  std::lock_guard lock(m_);
  return closed_;
}

void Session::deliver(std::string text, bool event) {
  if (closed()) return;
  (event && events_ ? events_ : send_)(std::move(text));
}

bool Session::deliver_in_place(const nlohmann::json& id, nlohmann::json& answer) {
  if (!send_view_ || !lib::is_written_answer(answer)) return false;
  const std::string_view text = *lib::prepared_text(answer);
  const std::string head = reply_head(id);
  // The header goes into the room in front of the text; text to be repaired goes the copying way.
  if (head.size() > lib::kAnswerHeadRoom || answer.get_binary().size() < lib::kAnswerHeadRoom ||
      !util::is_valid_utf8(text))
    return false;
  char* start = reinterpret_cast<char*>(answer.get_binary().data()) + lib::kAnswerHeadRoom - head.size();
  std::memcpy(start, head.data(), head.size());
  if (closed()) return true;
  send_view_(std::string_view(start, head.size() + text.size()));
  return true;
}

void Session::refuse(std::string sentence) {
  // The message was not read, so its id is unknown: the answer carries none.
  reply(nlohmann::json(), "", util::fail(std::move(sentence)));
}

void Session::reply(const nlohmann::json& id, const std::string& name, util::Result<nlohmann::json> result) {
  if (result) {
    if (auto prepared = lib::prepared_text(*result)) {
      const bool large = prepared->size() >= kLargeAnswer;
      // Out of the answer's own buffer where the transport takes a lent text; otherwise the message
      // written around the answer's text in one buffer, as for any other value below, without first
      // making that text a string of its own.
      if (!deliver_in_place(id, *result)) deliver(reply_with_text(id, *prepared));
      if (observer_) observer_(name, true, std::string(*prepared));
      if (large && lib::leaves_freed_memory(*result)) {
        // Making so large an answer freed many times its size in the allocator's heaps, which keep
        // such memory for later: handed back to the system now, so the process keeps what it uses.
        // An answer written straight into its buffer freed nothing of the kind, and trimming after
        // it would only cost the next call fresh pages.
        *result = nullptr;
        ::malloc_trim(0);
      }
      lib::AnswerBuffers::give_back(*result);
      return;
    }
    std::string detail = to_json_text(*result);
    deliver(reply_with_text(id, detail));
    if (observer_) observer_(name, true, detail);
    return;
  }
  nlohmann::json msg = {{"t", "reply"}, {"id", id}, {"ok", false}, {"error", result.error().message}};
  if (!result.error().code.empty()) msg["code"] = result.error().code;
  deliver(to_json_text(msg));
  if (observer_) observer_(name, false, result.error().message);
}

void Session::receive(std::string_view text) {
  // Size and depth are checked before anything copies or walks the message: the library's own
  // copy and print recurse, so a deeply nested value would end the process, and a huge one costs
  // its size many times over before any command could refuse it.
  if (text.size() > kMaxMessageBytes) {
    refuse(fmt::format("the message from the page is larger than {} MiB", kMaxMessageBytes >> 20));
    return;
  }
  auto parsed = rec::parse_value(text);
  if (!parsed) {
    if (is_depth_error(parsed.error())) {
      refuse(fmt::format("the message from the page nests more than {} levels", rec::kMaxDepth));
      return;
    }
    std::fprintf(stderr, "bridge: ignored a malformed message from the page\n");
    return;
  }
  const nlohmann::json& msg = *parsed;
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = msg.find(key);
    return it == msg.end() ? nullptr : &*it;
  };
  if (!msg.is_object() || !member("t") || !member("t")->is_string()) {
    std::fprintf(stderr, "bridge: ignored a malformed message from the page\n");
    return;
  }
  const std::string t = member("t")->get<std::string>();

  if (t == "listen" || t == "unlisten") {
    const nlohmann::json* event = member("event");
    if (!event || !event->is_string()) return;
    if (!operation_allowed(window_, std::string(kFrameworkPrefix) + t)) {
      std::fprintf(stderr, "bridge: window %s may not %s to events\n", window_.c_str(), t.c_str());
      return;
    }
    std::lock_guard lock(m_);
    if (t == "listen")
      listening_.insert(event->get<std::string>());
    else
      listening_.erase(event->get<std::string>());
    return;
  }
  if (t != "invoke") {
    std::fprintf(stderr, "bridge: ignored a message of unknown type from the page\n");
    return;
  }

  const nlohmann::json* id_member = member("id");
  if (!id_member || !id_member->is_number_integer()) {
    std::fprintf(stderr, "bridge: ignored a call without an id\n");
    return;
  }
  const nlohmann::json id = *id_member;
  const nlohmann::json* name_member = member("name");
  if (!name_member || !name_member->is_string()) {
    reply(id, "", util::fail("the command name is missing"));
    return;
  }
  const std::string name = name_member->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (const nlohmann::json* raw_args = member("args")) {
    if (!raw_args->is_string()) {
      reply(id, name, util::fail("the arguments of `" + name + "` are not JSON text"));
      return;
    }
    auto read = rec::parse_value(raw_args->get_ref<const std::string&>());
    if (!read) {
      reply(
          id, name,
          util::fail(is_depth_error(read.error())
                         ? fmt::format("the arguments of `{}` nest more than {} levels", name, rec::kMaxDepth)
                         : "the arguments of `" + name + "` are not valid JSON"));
      return;
    }
    args = std::move(*read);
  }

  std::weak_ptr<Session> weak = weak_from_this();
  auto answer = [weak, id, name](util::Result<nlohmann::json> r) {
    if (auto self = weak.lock()) self->reply(id, name, std::move(r));
  };

  if (std::string_view(name).starts_with(kFrameworkPrefix)) {
    if (!operation_allowed(window_, name) || name == "framework:listen" || name == "framework:unlisten") {
      answer(util::fail("the operation `" + name + "` is not allowed for the window `" + window_ + "`"));
      return;
    }
    if (!operations_) {
      answer(util::fail("the operation `" + name + "` is not supported here"));
      return;
    }
    operations_(name, std::move(args), std::move(answer));
    return;
  }
  core_.invoke(name, std::move(args), std::move(answer));
}

bool Session::listens(std::string_view name) {
  std::lock_guard lock(m_);
  return !closed_ && listening_.contains(name);
}

void Session::event(std::string_view name, const nlohmann::json& payload) {
  {
    std::lock_guard lock(m_);
    if (closed_ || !listening_.contains(name)) return;
  }
  nlohmann::json msg = {{"t", "event"}, {"event", std::string(name)}, {"payload", to_json_text(payload)}};
  deliver(to_json_text(msg), true);
}

}  // namespace bridge
