#pragma once
// One page's link to the core, independent of the transport (QWebChannel in the window, a
// WebSocket in the browser test host). Messages are JSON text:
//   page -> native: {"t":"invoke","id":N,"name":"app_version","args":"<JSON text>"}
//                   {"t":"listen","event":"term://data"}   {"t":"unlisten","event":"term://data"}
//   native -> page: {"id":N,"ok":true,"t":"reply"}<line break><JSON text of the value>
//                   {"t":"reply","id":N,"ok":false,"error":"<sentence>"}
//                   {"t":"reply","id":N,"ok":false,"error":"<sentence>","code":"exists"}  (util::codes)
//                   {"t":"event","event":"term://data","payload":"<JSON text>"}
// A successful reply's value follows its header line unquoted (compact JSON holds no raw line break,
// so the first one ends the header): a large listing is read with one parse on the page, not
// unquoted out of a string and parsed again.
// Names beginning with "framework:" are the framework's own operations (dialogs, the URL opener),
// allowed per window label; every other name goes to the core's command table.
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "lib/core_host.hpp"
#include "util/result.hpp"

namespace bridge {

inline constexpr std::string_view kFrameworkPrefix = "framework:";
// The largest message the page may send, well above the largest upload chunk; a larger one is
// refused before it is parsed. Messages also nest at most rec::kMaxDepth levels, the arguments
// text included. Either refusal is a reply with a null id and one sentence.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

// True when the window may call the framework operation (full name, "framework:dialog_open").
bool operation_allowed(std::string_view window_label, std::string_view operation);

using OperationReply = std::function<void(util::Result<nlohmann::json>)>;
// Runs a framework operation; reply exactly once, from any thread.
using OperationFn =
    std::function<void(const std::string& operation, nlohmann::json args, OperationReply reply)>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // send receives every outgoing message, from any thread; the transport delivers them in order.
  using Send = std::function<void(std::string)>;
  // Receives a reply whose text the session lends for the duration of the call only (the transport
  // copies what it keeps), from any thread, in order with send. When given, a large listing's reply
  // goes out of the answer's own buffer through it rather than as a copy of that text through send.
  using SendView = std::function<void(std::string_view)>;
  // Called after each answered call with the JSON text of the value or the error sentence
  // (tests and diagnostics).
  using Observer = std::function<void(const std::string& name, bool ok, const std::string& detail)>;

  // events, when given, carries the events in place of send, so a transport can tell how much of
  // them it still holds for the page; it takes both in the order they are called.
  static std::shared_ptr<Session> create(lib::CoreHost& core, std::string window_label, Send send,
                                         OperationFn operations = {}, Observer observer = {},
                                         Send events = {}, SendView send_view = {});

  // One message from the page.
  void receive(std::string_view text);
  // Forwards a core event when the page listens to it. Safe from any thread.
  void event(std::string_view name, const nlohmann::json& payload);
  // True when the page listens to the event (and the session is open).
  bool listens(std::string_view name);
  // Stops forwarding; later replies and events are dropped.
  void close();

 private:
  Session(lib::CoreHost& core, std::string window_label, Send send, OperationFn operations, Observer observer,
          Send events, SendView send_view);
  void reply(const nlohmann::json& id, const std::string& name, util::Result<nlohmann::json> result);
  void refuse(std::string sentence);
  // Whether close() has run: nothing more goes to the page then.
  bool closed();
  void deliver(std::string text, bool event = false);
  // Sends a written answer's reply from the answer's own buffer, if it can: false when it cannot.
  bool deliver_in_place(const nlohmann::json& id, nlohmann::json& answer);

  lib::CoreHost& core_;
  const std::string window_;
  Send send_;
  Send events_;
  SendView send_view_;
  OperationFn operations_;
  Observer observer_;
  std::mutex m_;
  std::set<std::string, std::less<>> listening_;
  bool closed_ = false;
};

// JSON text of a value, with invalid UTF-8 replaced rather than thrown on.
std::string to_json_text(const nlohmann::json& value);

}  // namespace bridge
