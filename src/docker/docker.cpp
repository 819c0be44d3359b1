/*
 * Runs the local docker program to list a daemon's containers and turns its output into guest
 * records. discover_containers builds the command, waits for it through a cancellable call and
 * checks how the run ended before handing the text to parse_ps. parse_ps starts no process and
 * skips lines it can't use, so one odd line doesn't lose the rest.
 */
#include "docker/docker.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace docker {

namespace {

std::string text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::vector<models::DiscoveredVm> parse_ps(std::string_view listing, std::string_view integration_id) {
  std::vector<models::DiscoveredVm> out;
  // After the last line pos becomes size + 1, which ends the loop: "a\nb" is read at 0 and at 2,
  // then pos is 4. A trailing line feed only adds an empty line, which is skipped.
  std::size_t pos = 0;
  while (pos <= listing.size()) {
    std::size_t nl = listing.find('\n', pos);
    std::string line = util::trim_ascii_ws(
        listing.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? listing.size() + 1 : nl + 1;
    if (line.empty()) continue;
    // With exceptions turned off, a malformed line comes back as a discarded value instead of
    // throwing.
    auto o = nlohmann::json::parse(line, nullptr, false);
    if (o.is_discarded() || !o.is_object()) continue;
    std::string name = text_member(o, "Names");
    if (name.empty()) name = text_member(o, "ID");
    if (name.empty()) continue;
    // Either field is enough: without "State", a "Status" such as "Up 3 hours" still counts as
    // running.
    bool running = ascii_lower(text_member(o, "State")) == "running" ||
                   ascii_lower(text_member(o, "Status")).starts_with("up");
    models::DiscoveredVm vm;
    // The id takes a copy first, because name is moved from two lines below.
    vm.id = name;
    vm.integration_id = std::string(integration_id);
    vm.name = std::move(name);
    vm.os = "linux";
    vm.power_state = running ? "running" : "stopped";
    out.push_back(std::move(vm));
  }
  return out;
}

util::Task<util::Result<std::vector<models::DiscoveredVm>>> discover_containers(std::optional<std::string> host,
                                                                                 std::string integration_id,
                                                                                 platform::DockerSettings settings) {
  auto cmd = platform::docker_cmd(host, settings.path_prefix);
  // The choice between the two errors rests on how the message begins, so that wording must stay
  // in step with platform::docker_cmd.
  if (!cmd) {
    // An address docker must not be given is named as such; anything else is a missing program.
    if (cmd.error().message.starts_with("the docker host")) co_return util::fail(std::move(cmd).error());
    co_return util::fail("could not run docker (is it installed + on PATH?): " + cmd.error().message);
  }
  for (const char* a : {"ps", "-a", "--format", "{{json .}}"}) cmd->args.emplace_back(a);
  // Its messages are read into sentences: the same words whatever the user's locale.
  cmd->env = {"LC_ALL=C", "LANG=C"};
  const platform::DockerCommand& c = *cmd;
  const auto limit = settings.list_limit;
  auto run = co_await util::blocking_cancellable(
      [&c, limit](const util::CancelFlag& cancel) { return platform::run_to_end(c, limit, cancel); });
  // Cancellation and time-out are checked before the exit code, so an interrupted run isn't
  // reported as a docker failure.
  if (!run) co_return util::fail("could not run docker (is it installed + on PATH?): " + run.error().message);
  if (run->cancelled) co_return util::fail("docker ps was cancelled");
  if (run->timed_out)
    co_return util::fail(fmt::format("docker ps did not finish within {} s", limit.count() / 1000));
  if (run->exit_code != 0)
    co_return util::fail("docker ps failed: " + util::trim_ascii_ws(util::lossy_utf8(run->err)));
  // The JSON parser rejects invalid UTF-8, so the bytes are repaired first to keep such a line in
  // the list.
  co_return parse_ps(util::lossy_utf8(run->out), integration_id);
}

}  // namespace docker
