/*
 * Checks, builds and reads the texts exchanged with pvesh; nothing here connects to a host or runs
 * a command, and the functions share no state. On the way out, names and ids are checked before
 * they are placed in a shell command. On the way back, parse_overview sorts inventory rows into
 * nodes, guests and storage, and find_upid picks the task id out of a command's output. An id that
 * find_upid returns already meets the rules task_status_command applies to it.
 */
#include "pve_management/pve_management.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "pve/pve.hpp"

namespace pve_management {

// The name goes unquoted into a shell command and a path, so only characters without meaning to
// either are allowed. "." and ".." consist of allowed characters but would change the path, so
// they are refused by name.
bool valid_node(std::string_view node) {
  if (node.empty() || node.size() > 64 || node == "." || node == "..") return false;
  for (char c : node) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only the outer shape is checked: an empty array passes, and rows are not looked at.
util::Result<void> validate_inventory_output(std::string_view output,
                                             std::optional<std::uint32_t> exit_status) {
  if (!exit_status || *exit_status != 0) return util::fail("pvesh cluster resources exited unsuccessfully");
  auto v = nlohmann::json::parse(output, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return util::fail("pvesh cluster resources returned invalid JSON");
  return {};
}

// Hashes the settings that decide where and how a login goes, so two configurations can be
// compared by one text. Defaults are filled in first: no port and port "22" give the same
// identity. The password is not part of it, and a missing host is null, which differs from an
// empty one.
std::string target_identity(const std::map<std::string, std::string>& config) {
  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  // nlohmann's object keeps keys sorted, which is the order the identity is defined over; its dump
  // escapes only quotes, backslashes and control characters and writes the rest as UTF-8.
  nlohmann::json o = nlohmann::json::object();
  o["authMethod"] = get("authMethod").value_or("key");
  if (auto h = get("host"))
    o["host"] = *h;
  else
    o["host"] = nullptr;
  if (auto k = get("keyPath"))
    o["keyPath"] = *k;
  else
    o["keyPath"] = nullptr;
  o["port"] = get("port").value_or("22");
  o["user"] = get("user").value_or("root");
  // The replace handler writes a substitute character for invalid UTF-8, where the default handler
  // would throw.
  const std::string text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(len * 2);
  // Two digits per byte keep leading zeros, so byte 10 becomes "0a" and the 32 bytes of SHA-256
  // give 64 characters.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

namespace {

// Returns the fraction as the host sent it, not a percentage. A missing, negative or non-finite
// figure is nullopt, so "unknown" stays distinct from an idle 0.
std::optional<double> cpu_of(const nlohmann::json& row) {
  auto it = row.find("cpu");
  if (it == row.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return std::nullopt;
  return v == 0 ? 0.0 : v;  // -0 reads as 0
}

// No quote, space or other shell character is allowed, which is what keeps the id inside its
// single quotes in task_status_command. An empty text passes, so callers check the prefix
// themselves.
bool upid_bytes_ok(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
              c == '_' || c == '-' || c == '.' || c == '@';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Fails only when the whole reply is not an array; a row that lacks its key fields is skipped.
// Optional figures stay unset instead of becoming 0.
util::Result<OverviewLists> parse_overview(std::string_view output,
                                           const std::vector<ImportedGuest>& imported) {
  auto v = nlohmann::json::parse(output, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return util::fail("PVE returned an invalid overview response");
  OverviewLists out;
  for (const auto& row : v) {
    if (!row.is_object()) continue;
    const std::string type = pve::json_text(row, "type", "");
    const std::string node = pve::json_text(row, "node", "");
    if (type == "node" && !node.empty()) {
      out.nodes.push_back({node, pve::json_text(row, "status", "unknown"), cpu_of(row),
                           pve::json_unsigned(row, "mem"), pve::json_unsigned(row, "maxmem")});
    } else if (type == "qemu" || type == "lxc") {
      if (auto t = row.find("template");
          t != row.end() && t->is_number_integer() && t->get<std::int64_t>() == 1)
        continue;
      auto vmid = pve::json_unsigned(row, "vmid");
      // The range is checked before the cast below, so a number above 4294967295 is dropped
      // instead of wrapping onto another guest's VMID. A guest without a node is dropped too.
      if (!vmid || *vmid == 0 || *vmid > UINT32_MAX || node.empty()) continue;
      models::PveGuestSummary g;
      g.vmid = static_cast<std::uint32_t>(*vmid);
      // Both VMID and node must match, so a guest now on another node than the one recorded gets
      // no server id. The first match wins.
      for (const auto& i : imported)
        if (i.vmid == g.vmid && i.node == node) {
          g.server_id = i.server_id;
          break;
        }
      g.node = node;
      g.type = type;
      g.name = pve::json_text(row, "name", "");
      g.status = pve::json_text(row, "status", "unknown");
      g.cpu = cpu_of(row);
      // A count that does not fit is left unset here, whereas pve::parse_cluster_resources caps
      // it.
      if (auto c = pve::json_unsigned(row, "maxcpu"); c && *c <= UINT32_MAX)
        g.cpu_cores = static_cast<std::uint32_t>(*c);
      g.memory_used = pve::json_unsigned(row, "mem");
      g.memory_total = pve::json_unsigned(row, "maxmem");
      if (type == "lxc") g.disk_used = pve::json_unsigned(row, "disk");
      g.disk_total = pve::json_unsigned(row, "maxdisk");
      g.uptime_seconds = pve::json_unsigned(row, "uptime");
      out.guests.push_back(std::move(g));
    } else if (type == "storage" && !node.empty()) {
      auto st = row.find("storage");
      if (st == row.end() || !st->is_string() || st->get<std::string>().empty()) continue;
      models::PveStorageSummary s;
      s.node = node;
      s.storage = st->get<std::string>();
      // In this branch the row's own type is just "storage", so the plugin type is what tells one
      // kind of storage from another.
      if (auto p = row.find("plugintype"); p != row.end() && p->is_string())
        s.type = p->get<std::string>();
      else
        s.type = pve::json_text(row, "type", "unknown");
      s.content = pve::json_text(row, "content", "");
      s.status = pve::json_text(row, "status", "unknown");
      s.used = pve::json_unsigned(row, "disk");
      s.total = pve::json_unsigned(row, "maxdisk");
      // The subtraction is unsigned, hence the test: 100 total and 30 used give 70, while 120 used
      // gives 0 instead of a huge number. If either figure is missing, the available space stays
      // unset.
      if (s.used && s.total) s.available = *s.total > *s.used ? *s.total - *s.used : 0;
      out.storage.push_back(std::move(s));
    }
  }
  return out;
}

std::string_view action_name(models::PvePowerAction action) {
  switch (action) {
    case models::PvePowerAction::Start:
      return "start";
    case models::PvePowerAction::Shutdown:
      return "shutdown";
    case models::PvePowerAction::Reboot:
      return "reboot";
  }
  return "start";
}

// The typed text must equal the phrase exactly, with no trimming or change of case; the error
// shows the phrase to type.
util::Result<void> confirm(models::PvePowerAction action, std::uint32_t vmid, std::string_view typed) {
  if (vmid == 0) return util::fail("invalid PVE VMID");
  const std::string phrase = models::power_action_confirmation(action, vmid);
  if (typed != phrase) return util::fail(fmt::format("type {} to confirm", phrase));
  return {};
}

// Start needs a stopped guest and the other actions a running one. Any other status, such as
// "paused", is refused for every action.
util::Result<void> validate_power_state(models::PvePowerAction action, std::string_view status) {
  const bool start = action == models::PvePowerAction::Start;
  if (status == "stopped") {
    if (start) return {};
    return util::fail("guest is stopped; this action requires a running guest");
  }
  if (status == "running") {
    if (!start) return {};
    return util::fail("guest is already running");
  }
  return util::fail("guest power state is unknown; refresh inventory before acting");
}

util::Result<std::string> action_command(std::string_view node, std::uint32_t vmid,
                                         std::string_view guest_type, models::PvePowerAction action) {
  if (!valid_node(node) || vmid == 0 || (guest_type != "qemu" && guest_type != "lxc"))
    return util::fail("invalid Proxmox guest coordinates");
  // For node "pve1", a "qemu" guest 101 and Start this gives "pvesh create
  // /nodes/pve1/qemu/101/status/start 2>&1". Error output is merged in, so a failure's message
  // reaches the caller and find_upid has to search among other text.
  return fmt::format("pvesh create /nodes/{}/{}/{}/status/{} 2>&1", node, guest_type, vmid,
                     action_name(action));
}

util::Result<std::string> task_status_command(std::string_view node, std::string_view upid) {
  if (!valid_node(node) || upid.size() < 5 || upid.size() > 512 || !upid.starts_with("UPID:") ||
      !upid_bytes_ok(upid))
    return util::fail("invalid Proxmox task coordinates");
  // Here error output is discarded instead, so that warnings do not mix with the JSON.
  return fmt::format("pvesh get '/nodes/{}/tasks/{}/status' --output-format json 2>/dev/null", node, upid);
}

// Takes the first "UPID:" and reads on to a quote, white space or the end of the text. If that
// token breaks a rule the result is none; later occurrences are not tried.
std::optional<std::string> find_upid(std::string_view output) {
  auto at = output.find("UPID:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = output.substr(at);
  std::size_t end = 0;
  while (end < rest.size()) {
    unsigned char c = static_cast<unsigned char>(rest[end]);
    if (c == '"' || c == '\'') break;
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) break;
    if (c >= 0x80) {
      // Unicode white space outside ASCII: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
      // U+205F, U+3000. Any other byte above 0x7f fails the character rule below anyway.
      auto tail = rest.substr(end);
      // White space outside ASCII takes several bytes in UTF-8, so whole sequences are compared at
      // the current position, not single bytes.
      static constexpr std::string_view kSpaces[] = {
          "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
          "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
      bool space = false;
      for (auto sp : kSpaces)
        if (tail.starts_with(sp)) space = true;
      if (space) break;
    }
    ++end;
  }
  // Commas stuck to the end are cut off: "UPID:pve1:0A:," becomes "UPID:pve1:0A:". A comma inside
  // the token stays and fails the character check.
  std::string_view token = rest.substr(0, end);
  while (!token.empty() && token.back() == ',') token.remove_suffix(1);
  if (!token.starts_with("UPID:") || token.size() > 512 || !upid_bytes_ok(token)) return std::nullopt;
  return std::string(token);
}

}  // namespace pve_management
