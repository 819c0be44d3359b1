/*
 * Runs a shell in a container as a child process and joins its pipes to the app through coroutines
 * on the caller's executor. Typed text travels through a bounded channel to the child's input,
 * while output and errors are each read by their own relay and emitted as events tagged with the
 * terminal's id. The session registry holds the sending side of that channel, so input reaches the
 * shell by id. Each coroutine shares ownership of its stream, and a separate thread collects the
 * child's exit.
 */
#include "ssh/container_shell.hpp"

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "platform/docker_cli.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace ssh {

namespace {

namespace asio = util::asio;
using Stream = asio::posix::stream_descriptor;
using Input = util::Channel<std::string>;

void emit(util::AppHandle& app, const std::string& id, const std::string& text) {
  try {
    app.emit("term://data", nlohmann::json{{"sessionId", id}, {"data", text}});
  } catch (...) {
    // a failed event is dropped
  }
}

util::Task<void> relay_reader(std::shared_ptr<util::AppHandle> app, std::string id, std::shared_ptr<Stream> s) {
  util::Utf8Stream decoder;  // one per stream: characters split across reads arrive whole
  std::vector<char> buf(4096);
  for (;;) {
    auto op = s->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    auto [ec, n] = co_await std::move(op);
    // Bytes are relayed before the error is checked, so data delivered together with an error
    // still reaches the terminal.
    if (n > 0) {
      std::string text = decoder.feed(std::string_view(buf.data(), n));
      if (!text.empty()) emit(*app, id, text);
    }
    if (ec) break;
  }
  // Flushes what the decoder still holds when the output ends inside a character.
  std::string rest = decoder.finish();
  if (!rest.empty()) emit(*app, id, rest);
}

util::Task<void> input_writer(std::shared_ptr<Input> input, std::shared_ptr<Stream> s) {
  for (;;) {
    auto rop = input->async_receive(asio::as_tuple(asio::use_awaitable));
    auto [ec, bytes] = co_await std::move(rop);
    if (ec) break;
    auto wop = asio::async_write(*s, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    auto [wec, n] = co_await std::move(wop);
    // An empty message writes zero bytes, so it ends the loop just as a failed write does.
    if (wec || n == 0) break;
  }
  util::close_from_reader(*input);
  boost::system::error_code ignored;
  // Closing the pipe gives the shell end of input, on which it exits.
  s->close(ignored);
}

bool is_local(const std::string& host) { return host.empty() || host == "local"; }

}  // namespace

// Host "local" or an empty host leaves the address unset; host "db1" gives address "db1".
std::optional<ContainerTarget> container_for(const models::Server& server) {
  const auto* m = models::first_method(server.access, "docker");
  if (!m || !m->container) return std::nullopt;
  ContainerTarget t{*m->container, std::nullopt};
  if (!is_local(server.host)) t.address = server.host;
  return t;
}

util::Task<util::Result<std::string>> open_container_terminal(ContainerTarget target, std::string server_id,
                                                              std::string owner_user_id,
                                                              std::shared_ptr<util::AppHandle> app,
                                                              session::Sessions& sessions, std::string path_prefix) {
  // A shell that exited leaves a pipe without reader: the write must fail, not kill the process.
  static std::once_flag sigpipe_once;
  std::call_once(sigpipe_once, [] { std::signal(SIGPIPE, SIG_IGN); });
  std::string id = "term-" + util::new_uuid();
  if (!platform::is_safe_container_name(target.container))
    co_return util::fail(fmt::format("docker exec into '{}' failed: the container name is not valid", target.container));
  auto cmd = platform::docker_cmd(target.address, path_prefix);
  if (!cmd) co_return util::fail(fmt::format("docker exec into '{}' failed: {}", target.container, cmd.error().message));
  // The "--" ends option parsing, so the container name after it is never read as a flag.
  for (const char* a : {"exec", "-i", "--"}) cmd->args.emplace_back(a);
  cmd->args.push_back(target.container);
  cmd->args.emplace_back("/bin/sh");
  auto child = platform::spawn_with_pipes(*cmd);
  if (!child)
    co_return util::fail(fmt::format("docker exec into '{}' failed: {}", target.container, child.error().message));

  auto ex = co_await asio::this_coro::executor;
  auto input = std::make_shared<Input>(ex, 256);
  // From here the streams own the descriptors and close them when their last holder goes.
  auto in = std::make_shared<Stream>(ex, child->in);
  auto out = std::make_shared<Stream>(ex, child->out);
  auto err = std::make_shared<Stream>(ex, child->err);
  asio::co_spawn(ex, input_writer(input, in), asio::detached);
  asio::co_spawn(ex, relay_reader(app, id, out), asio::detached);
  asio::co_spawn(ex, relay_reader(app, id, err), asio::detached);
  pid_t pid = child->pid;
  // Without a wait the ended child would stay a zombie. The wait blocks, so it gets its own
  // thread, which needs only the pid; a signal restarts it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // The relays are already spawned, so output may be emitted under this id before the caller
  // receives it.
  co_await sessions.put_container(id, std::make_shared<session::ContainerInput>(input));
  BV_CO_TRY_VOID(co_await sessions.own_connection(id, server_id, owner_user_id));
  co_return id;
}

}  // namespace ssh
