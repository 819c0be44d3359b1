#include "docker/docker.hpp"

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
  std::size_t pos = 0;
  while (pos <= listing.size()) {
    std::size_t nl = listing.find('\n', pos);
    std::string line = util::trim_ascii_ws(
        listing.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    pos = nl == std::string_view::npos ? listing.size() + 1 : nl + 1;
    if (line.empty()) continue;
    auto o = nlohmann::json::parse(line, nullptr, false);
    if (o.is_discarded() || !o.is_object()) continue;
    std::string name = text_member(o, "Names");
    if (name.empty()) name = text_member(o, "ID");
    if (name.empty()) continue;
    bool running = ascii_lower(text_member(o, "State")) == "running" ||
                   ascii_lower(text_member(o, "Status")).starts_with("up");
    models::DiscoveredVm vm;
    vm.id = name;
    vm.integration_id = std::string(integration_id);
    vm.name = std::move(name);
    vm.os = "linux";
    vm.power_state = running ? "running" : "stopped";
    out.push_back(std::move(vm));
  }
  return out;
}

}  // namespace docker
