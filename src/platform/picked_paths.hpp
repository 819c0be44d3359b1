#pragma once
// Paths the user picked in a native dialog. The framework grants each picked path once; a
// command that reads or writes a user-chosen file takes the grant first, so the page cannot name
// an arbitrary file and have the core open it.
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PickedPaths {
 public:
  // The process-wide set that the framework's dialogs fill.
  static PickedPaths& shared();

  void grant(const std::vector<std::string>& paths);
  // True once for a path that a dialog returned; the grant is used up.
  bool take(std::string_view path);
  // Drops every grant (sign-out, tests).
  void clear();

 private:
  static std::string normal(std::string_view path);
  std::mutex m_;
  std::multiset<std::string> granted_;
};

}  // namespace platform
