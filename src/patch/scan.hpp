#pragma once
// Which package manager a server uses and which updates it has pending, found only through fixed
// remote command lines run as the server's SSH user (no elevation added), and the parsers of each
// manager's listing. Nothing here touches the store or holds a lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/patch.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace patch {

struct ScanOutcome {
  std::string pm;  // the label
  std::vector<models::PatchUpdate> updates;
  bool reboot_required = false;
  // Set when the manager's package lists could not be refreshed, so the listing may be stale.
  std::optional<std::string> refresh_warning;
};

// The detection shell text: the first of apt-get, dnf, yum, zypper, apk, pacman and brew found.
std::string probe_script();
// The raw name of the server's package manager, or the sentence that says why there is none.
util::Task<util::Result<std::string>> probe_pm(const ssh::SshTarget& target, std::string os);
// "apt-get" -> "apt", the other known names as they are, anything else "unknown".
std::string pm_label(std::string_view raw);
// Detection, the listing and the reboot check, one fresh connection per command. The caller bounds it.
util::Task<util::Result<ScanOutcome>> scan_inner(const ssh::SshTarget& target, std::string os);

// The parsers never fail: a line that does not fit is skipped.
std::vector<models::PatchUpdate> parse_apt(std::string_view text);
std::vector<models::PatchUpdate> parse_dnf_check_update(std::string_view text);
models::PatchUpdate parse_dnf_check_update_entry(std::string_view package, std::string_view version);
std::vector<models::PatchUpdate> parse_zypper(std::string_view text);
std::vector<models::PatchUpdate> parse_apk(std::string_view text);
std::vector<models::PatchUpdate> parse_pacman(std::string_view text);
std::vector<models::PatchUpdate> parse_brew(std::string_view text);
std::vector<models::PatchUpdate> parse_winget(std::string_view text);
// Marks the updates named in dnf's security advisory list.
void merge_dnf_security(std::vector<models::PatchUpdate>& updates, std::string_view text);

// "(exit Some(2))" / "(exit None)" form of an optional exit status.
std::string exit_text(std::optional<std::uint32_t> status);
// Nothing when accepted; otherwise "{label} list command failed (exit ..): {output tail}".
std::optional<std::string> check_list_exit(std::string_view label, bool accepted,
                                           std::optional<std::uint32_t> status, std::string_view output);

}  // namespace patch
