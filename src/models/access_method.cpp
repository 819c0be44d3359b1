/*
 * Works on a server's ordered access method list: looks up a method by protocol, removes repeats
 * and builds the methods of imported machines. List order decides which method is used, so these
 * functions preserve it.
 */
#include "models/access_method.hpp"

#include <algorithm>
#include <utility>

namespace models {

const AccessMethod* first_method(const std::vector<AccessMethod>& methods, std::string_view protocol) {
  for (const auto& m : methods)
    if (m.protocol == protocol) return &m;
  return nullptr;
}

WindowsAccount split_windows_account(std::string_view hint) {
  auto slash = hint.find('\\');
  // Without a backslash the domain stays unset, whereas "\bob" yields a domain that is set but
  // empty.
  if (slash == std::string_view::npos) return {std::string(hint), std::nullopt};
  return {std::string(hint.substr(slash + 1)), std::string(hint.substr(0, slash))};
}

std::size_t drop_repeated_methods(std::vector<AccessMethod>& methods) {
  std::vector<AccessMethod> kept;
  kept.reserve(methods.size());
  for (auto& m : methods) {
    // Looks only in kept, so an element already moved from is never compared.
    bool seen = std::any_of(kept.begin(), kept.end(),
                            [&](const AccessMethod& k) { return k.protocol == m.protocol && k.port == m.port; });
    if (!seen) kept.push_back(std::move(m));
  }
  std::size_t dropped = methods.size() - kept.size();
  methods = std::move(kept);
  return dropped;
}

std::vector<AccessMethod> imported_guest_methods(std::string_view os) {
  std::vector<AccessMethod> out;
  // RDP goes in first, so Windows guests list 3389 before 22.
  if (os == "windows") out.push_back({std::string(kProtocolRdp), 3389, std::nullopt, std::nullopt});
  out.push_back({std::string(kProtocolSsh), 22, std::nullopt, std::nullopt});
  return out;
}

AccessMethod imported_container_method(std::string container) {
  return {std::string(kProtocolDocker), 0, std::nullopt, std::move(container)};
}

}  // namespace models
