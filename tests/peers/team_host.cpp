// A team host installation in a process of its own, for tests that freeze the whole host (SIGSTOP)
// while the member keeps running. It sets up the same TeamHost as the in-process tests, says what
// it made in one line, then answers one command per input line ({"command", "args"}) with one line
// ({"value"} or {"error"}). End of input turns the host off and removes its data directory.
#include <iostream>
#include <string>

#include "core/teamnet/team_world.hpp"

int main() {
  using teamtest::json;
  teamtest::TeamHost host;
  std::cout << json{{"bob", host.bob},
                    {"server", host.server},
                    {"auth", host.auth},
                    {"fingerprint", host.fingerprint},
                    {"port", host.port}}
                   .dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const json request = json::parse(line, nullptr, false);
    json answer;
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
      answer = {{"error", "unreadable command line"}};
    } else {
      auto r = host.call(request["command"], request.value("args", json::object()));
      answer = r ? json{{"value", *r}} : json{{"error", r.error().message}};
    }
    std::cout << answer.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  }
  return 0;
}
