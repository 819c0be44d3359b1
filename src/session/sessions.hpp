#pragma once
// The live remote sessions of this installation and who owns them. The application state owns one
// of these; a change of the signed-in account tears every session down through end_connections.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace session {

struct Owner {
  std::string user_id;
  std::string server_id;
  bool operator==(const Owner&) const = default;
};

// A live terminal as the registry sees it: the registry only has to close it, never waiting.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Asks the terminal to close if its command queue has room right now.
  virtual void close_now() = 0;
};

// The sending end of a container shell's standard input (256 byte blocks); closes when released.
class ContainerInput {
 public:
  explicit ContainerInput(std::shared_ptr<util::Channel<std::string>> ch) : ch_(std::move(ch)) {}
  ~ContainerInput() { ch_->close(); }
  ContainerInput(const ContainerInput&) = delete;
  ContainerInput& operator=(const ContainerInput&) = delete;
  util::Task<bool> send(std::string bytes) {
    auto op = ch_->async_send(boost::system::error_code{}, std::move(bytes),
                              util::asio::as_tuple(util::asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    co_return !ec;
  }

 private:
  std::shared_ptr<util::Channel<std::string>> ch_;
};

// Another kind of live session (VNC, RDP, support, SFTP cache...) that the teardown must reach.
struct SessionKind {
  std::string name;
  // Removes one session after a failed ownership check; sends its Close only if there is room.
  std::function<util::Task<void>(const std::string& session_id)> drop_one;
  // Removes and closes every session of the kind.
  std::function<util::Task<void>()> drop_all;
};

class Sessions {
 public:
  // Copies the signed-in user id (none when nobody is signed in), holding that lock only to copy.
  using SignedInFn = std::function<util::Task<std::optional<std::string>>()>;
  explicit Sessions(SignedInFn signed_in) : signed_in_(std::move(signed_in)) {}

  // Kinds whose maps live elsewhere, in teardown order; `before` runs first (the file bridge reset).
  void set_before_teardown(std::function<util::Task<void>()> fn) { before_ = std::move(fn); }
  void add_kind(SessionKind kind) { kinds_.push_back(std::move(kind)); }

  // Terminals map (the terminal code looks its own type up through these).
  util::Task<void> put_terminal(const std::string& id, std::shared_ptr<Terminal> s);
  util::Task<std::shared_ptr<Terminal>> find_terminal(const std::string& id);
  util::Task<std::shared_ptr<Terminal>> take_terminal(const std::string& id);
  // Container-input map.
  util::Task<void> put_container(const std::string& id, std::shared_ptr<ContainerInput> in);
  util::Task<std::shared_ptr<ContainerInput>> find_container(const std::string& id);
  util::Task<std::shared_ptr<ContainerInput>> take_container(const std::string& id);
  // Remote-session registry.
  util::Task<std::optional<Owner>> owner_of(const std::string& id);
  util::Task<void> forget(const std::string& id);
  // Remote sessions registered now. A seam for tests, which check that an ended session leaves
  // the registry; no production path asks.
  util::Task<std::size_t> registered_count();

  // Ties a just-opened session to the user who opened it, or closes it when the account changed.
  util::Task<util::Result<void>> own_connection(const std::string& session_id, const std::string& server_id,
                                                const std::string& owner_user_id);
  // Closes every live session; never fails.
  util::Task<void> end_connections();

 private:
  SignedInFn signed_in_;
  std::function<util::Task<void>()> before_;
  std::vector<SessionKind> kinds_;
  util::AsyncMutex reg_mu_, term_mu_, cont_mu_;
  std::map<std::string, Owner> registry_;
  std::map<std::string, std::shared_ptr<Terminal>> terminals_;
  std::map<std::string, std::shared_ptr<ContainerInput>> containers_;
};

inline constexpr const char* kAccountChanged = "The account changed while connecting; the connection was closed.";

}  // namespace session
