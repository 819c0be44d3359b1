#pragma once
// The upgrade command line of each package manager, and the remote work of an apply run.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace patch {

// The fixed upgrade line for a manager's raw name, or the refusal sentence.
util::Result<std::string> apply_command(std::string_view raw, bool security_only, bool dry_run);

struct ApplyRefused {
  std::string message;
};
struct ApplyFailed {
  std::string message;
};
struct ApplyRan {
  std::string output;
  std::optional<std::uint32_t> exit_status;
};
using ApplyOutcome = std::variant<ApplyRefused, ApplyFailed, ApplyRan>;

util::Task<ApplyOutcome> apply_inner(const ssh::SshTarget& target, std::string os, bool security_only,
                                     bool dry_run);

// "Dry run", "Security update" or "Full update".
std::string_view mode_label(bool security_only, bool dry_run);

}  // namespace patch
