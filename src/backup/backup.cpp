// Export and import of the whole installation. The store lock is held only while the store is
// read (export) or replaced (import); keychain work, sealing and file writes happen outside it.
#include "backup/backup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "backup/files.hpp"
#include "backup/interrupted.hpp"
#include "known_hosts/known_hosts.hpp"
#include "logs/event_log.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace backup {
namespace {

using util::Task;

constexpr std::string_view kNavrilloUnreadable = "could not read the Navrillo backup snapshot";

std::string path_text(const std::filesystem::path& p) {
  return util::lossy_utf8(p.native());
}

std::uint32_t count32(std::size_t n) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}
std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{a} + b, std::numeric_limits<std::uint32_t>::max()));
}

void wipe_text(std::string& s) {
  wipe_memory(s.data(), s.size());
  s.clear();
}
void wipe_secrets(std::map<std::string, std::string>& m) {
  for (auto& [k, v] : m) wipe_text(v);
}
// Wipes a text when the scope it guards ends, on every path out of it.
struct TextWiper {
  std::string& s;
  ~TextWiper() { wipe_text(s); }
};

template <class S>
void wipe_payload(PayloadOf<S>& p) {
  wipe_secrets(p.secrets);
  if (p.navrillo) wipe_secrets(p.navrillo->secrets);
}

BackupSummary store_counts(const Store& s) {
  BackupSummary c;
  c.servers = count32(s.servers.size());
  c.auths = count32(s.auths.size());
  c.integrations = count32(s.integrations.size());
  c.users = count32(s.users.size());
  c.schedules = count32(s.schedules.size());
  return c;
}

std::optional<std::string> read_pins() {
  auto text = util::read_whole_file(known_hosts::default_path());
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// The keychain values of these keys that can be read; the others are left out. A keychain that
// stays silent for the budget fails the read with its sentence.
util::Result<std::map<std::string, std::string>> read_secrets(const std::vector<std::string>& keys,
                                                              std::chrono::milliseconds budget,
                                                              vault::Seen& seen) {
  auto values = vault::get_secrets_within(keys, budget, seen);
  if (!values) return util::fail(std::move(values).error());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if ((*values)[i]) out[keys[i]] = std::move(*(*values)[i]);
  for (auto& v : *values)
    if (v) wipe_text(*v);
  return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A keychain read on a thread of its own while the caller goes on with other work; join() waits
// for it, which the read's own bound on the keychain's silence keeps from hanging.
class SecretsReader {
 public:
  SecretsReader(std::vector<std::string> keys, std::chrono::milliseconds budget)
      : keys_(std::move(keys)), thread_([this, budget] {
          const auto t0 = std::chrono::steady_clock::now();
          result_ = read_secrets(keys_, budget, seen_);
          seconds_ = seconds_since(t0);
        }) {}
  ~SecretsReader() {
    join();
    if (result_) wipe_secrets(*result_);
  }
  SecretsReader(const SecretsReader&) = delete;
  SecretsReader& operator=(const SecretsReader&) = delete;
  // The values read (taken out of the reader), and how long the read took.
  util::Result<std::map<std::string, std::string>> join(StageTimes* times, std::string_view stage) {
    join();
    if (times) times->seconds.emplace_back(std::string(stage), seconds_);
    return std::exchange(result_, std::map<std::string, std::string>{});
  }
  // What the read saw of the keychain, for the writes that follow it (null when none may use it);
  // after join().
  const vault::SeenKeychain* seen() const { return seen_.get(); }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> keys_;
  vault::Seen seen_;
  util::Result<std::map<std::string, std::string>> result_ = std::map<std::string, std::string>{};
  double seconds_ = 0;
  std::thread thread_;  // last: it starts once the members it writes exist
};

// The export's seal begun: a fresh identity in certificate mode (kept in `identity` for its key
// file), the password's key otherwise.
util::Result<SealAhead> begin_seal(BackupMode mode, const std::string& password, const std::string& label,
                                   std::optional<Identity>& identity, StageTimes* times) {
  if (mode != BackupMode::certificate) return SealAhead::begin(SealWithPassword{secret_from(password)}, times);
  auto id = generate_identity(label);
  if (!id) return util::fail(std::move(id).error());
  identity = std::move(*id);
  return SealAhead::begin(
      SealWithCertificate{identity->certificate_der, identity->public_key, identity->key_pem}, times);
}

std::string failure_of(BackupMode m) {
  return m == BackupMode::password ? "wrong password or corrupt bundle" : "wrong key file or corrupt bundle";
}

std::string summary_body(const BackupSummary& s) {
  return fmt::format("{} servers, {} auths, {} integrations, {} users, {} schedules, {} secrets", s.servers,
                     s.auths, s.integrations, s.users, s.schedules, s.secrets);
}

util::Result<std::string> read_text(const std::filesystem::path& p) {
  auto r = util::read_whole_file(p);
  if (!r) return util::fail(fmt::format("could not read {}: {}", path_text(p), r.error().message));
  return r;
}

}  // namespace

NavrilloEntryPoints linked_navrillo() {
  NavrilloEntryPoints n;
  n.snapshot_len = bv_nvl_backup_snapshot_len;
  n.snapshot_copy = bv_nvl_backup_snapshot_copy;
  n.restore = bv_nvl_backup_restore;
  return n;
}

namespace {

// The module's snapshot bytes, checked for size; nothing when the system runs no Navrillo.
util::Result<std::optional<SecretBytes>> snapshot_of(const NavrilloEntryPoints& nvl) {
  if (!nvl.present()) return std::optional<SecretBytes>();
  const auto size = static_cast<std::uintptr_t>(nvl.snapshot_len());  // -1 turns into a huge size
  if (size > kMaxNavrilloSnapshot) return util::fail(std::string(kNavrilloUnreadable));
  SecretBytes buffer(size, 0);
  if (nvl.snapshot_copy(buffer.data(), static_cast<intptr_t>(size)) != static_cast<intptr_t>(size))
    return util::fail(std::string(kNavrilloUnreadable));
  return std::optional<SecretBytes>(std::move(buffer));
}

util::Result<NavrilloBackupPayload> parse_snapshot(const SecretBytes& bytes) {
  auto parsed = rec::from_text<NavrilloBackupPayload>(as_text(bytes));
  if (!parsed) return util::fail("Navrillo returned an invalid backup snapshot");
  if (parsed->version != 1) {
    wipe_secrets(parsed->secrets);
    return util::fail("unsupported Navrillo backup snapshot version");
  }
  return parsed;
}

}  // namespace

SectionText section_text(const NavrilloBackupPayload& section) {
  std::string text = rec::to_compact(section);
  SectionText out{secret_from(text), section.secrets.size()};
  wipe_text(text);
  return out;
}

util::Result<std::optional<SectionText>> capture_section(const NavrilloEntryPoints& nvl) {
  auto snapshot = snapshot_of(nvl);
  if (!snapshot) return util::fail(std::move(snapshot).error());
  if (!*snapshot) return std::optional<SectionText>();
  if (auto secrets = canonical_section(as_text(**snapshot)))
    return std::optional<SectionText>(SectionText{std::move(**snapshot), *secrets});
  auto parsed = parse_snapshot(**snapshot);
  if (!parsed) return util::fail(std::move(parsed).error());
  std::optional<SectionText> out;
  try {
    out = section_text(*parsed);
  } catch (const std::exception&) {
    wipe_secrets(parsed->secrets);
    return util::fail("Navrillo returned an invalid backup snapshot");
  }
  wipe_secrets(parsed->secrets);
  return out;
}

std::int32_t restore_section(const NavrilloEntryPoints& nvl, const SectionText& section) {
  if (!nvl.present() || section.text.size() > kMaxNavrilloSnapshot) return -1;
  return nvl.restore(section.text.data(), static_cast<intptr_t>(section.text.size()));
}

void begin_payload_text(std::string& out, const nlohmann::json& store) {
  out += "{\"store\":";
  rec::TextWriter w(out, false);
  w.any(store);
}

void begin_payload_text(std::string& out, const Store& store) {
  out += "{\"store\":";
  rec::append_sorted_compact(store, out);
}

void end_payload_text(std::string& out, const std::map<std::string, std::string>& secrets,
                      const std::optional<std::string>& known_hosts) {
  // Room for all of it at once, so that no copy of the secrets is left behind by a growing buffer
  // (escapes aside, which secrets seldom need).
  std::size_t room = out.size() + 64 + (known_hosts ? known_hosts->size() : 0);
  for (const auto& [k, v] : secrets) room += k.size() + v.size() + 6;
  out.reserve(room);
  out += ",\"secrets\":";
  {
    rec::TextWriter w(out, false);
    rec::Codec<std::map<std::string, std::string>>::write(w, secrets);
  }
  if (known_hosts) {
    out += ",\"knownHosts\":";
    rec::TextWriter w(out, false);
    w.string(*known_hosts);
  }
}

std::vector<std::string_view> payload_parts(std::string_view text, const SectionText* section) {
  if (!section) return {text, "}"};
  return {text, ",\"navrillo\":", as_text(section->text), "}"};
}

util::Result<ReadPayload> read_payload(SecretBytes& plain) {
  return read_payload(SecretBytes(plain));
}

util::Result<ReadPayload> read_payload(SecretBytes&& plain) {
  const std::string_view text = as_text(plain);
  auto whole = [&]() -> util::Result<ReadPayload> {
    auto parsed = rec::from_text<StoredPayload>(text);
    if (!parsed) return util::fail(std::move(parsed).error());
    ReadPayload out;
    out.payload = std::move(*parsed);
    if (out.payload.navrillo) {
      out.section = section_text(*out.payload.navrillo);
      wipe_secrets(out.payload.navrillo->secrets);
      out.payload.navrillo.reset();
    }
    return out;
  };
  constexpr std::string_view kMember = ",\"navrillo\":";
  const auto at = last_top_level_member(text, kMember);
  if (!at || text.back() != '}') return whole();
  const std::string_view section = text.substr(*at + kMember.size(), text.size() - 1 - *at - kMember.size());
  const auto secrets = canonical_section(section);
  if (!secrets) return whole();
  // The rest read on its own: the member's comma made the object's end for the time of the read.
  plain[*at] = '}';
  auto head = rec::from_text<StoredPayload>(text.substr(0, *at + 1));
  plain[*at] = ',';
  // A payload naming its section twice keeps the last; the reader of the whole says so.
  if (!head || head->navrillo) {
    if (head) wipe_payload(*head);
    return whole();
  }
  ReadPayload out;
  out.payload = std::move(*head);
  // The section goes to the front of the plaintext's own buffer, whose pages are in memory already:
  // a fresh one of its size would cost more than the move.
  const std::size_t size = section.size();
  std::memmove(plain.data(), section.data(), size);
  wipe_memory(plain.data() + size, plain.size() - size);
  plain.resize(size);
  out.section = SectionText{std::move(plain), *secrets};
  return out;
}

Task<util::Result<BackupExportResult>> export_backup(Installation& inst, BackupExportOpts opts) {
  std::string password = opts.password.value_or("");
  if (opts.password) wipe_text(*opts.password);  // the argument's copy goes now; `password` is wiped below
  TextWiper wipe_password{password};
  if (opts.mode == BackupMode::password && util::char_count(password) < 8)
    co_return util::fail(fmt::format("export password must be at least {} characters", 8));

  StageTimes* times = inst.stage_times;
  auto since = std::chrono::steady_clock::now();
  std::optional<Store> snapshot;
  std::vector<std::string> keys;
  BackupSummary items;
  {
    auto g = co_await inst.store_lock->lock();
    try {
      snapshot = **inst.store;
    } catch (const std::exception& e) {
      co_return util::fail("could not read the store", e.what());
    }
    keys = vault_keys(*snapshot);
    items = store_counts(*snapshot);
  }
  lap(times, "store read", since);

  // The keychain read, the slowest part of gathering, runs on a thread of its own while the pins
  // and the module section are read and the store is written out; its values go in last.
  std::string text;
  TextWiper wipe_payload_text{text};
  std::optional<SectionText> section;  // sealed after the text, never copied into it
  const std::string label = opts.label.value_or("");
  std::optional<Identity> identity;  // certificate mode
  std::optional<SealAhead> ahead;
  BV_CO_TRY_VOID(co_await util::blocking([&]() -> util::Result<void> {
    SecretsReader reader(keys, inst.keychain_budget);
    std::optional<std::string> pins = read_pins();
    auto captured = capture_section(inst.navrillo);
    lap(times, "module section", since);
    if (captured) {
      try {
        begin_payload_text(text, *snapshot);
      } catch (const std::exception& e) {
        return util::fail("could not assemble the bundle", e.what());
      }
      snapshot.reset();
      lap(times, "serialise", since);
    }
    // The bundle's keys and the compression of everything before the secrets need no secret:
    // they are done while the keychain is still being read. Appending the secrets leaves the
    // text's opening as it was.
    auto begun = begin_seal(opts.mode, password, label, identity, times);
    if (!begun) return util::fail(std::move(begun).error());
    ahead.emplace(std::move(*begun));
    if (captured) ahead->compress_opening(text, times);
    since = std::chrono::steady_clock::now();
    auto secrets = reader.join(times, "keychain read");
    lap(times, "keychain wait", since);
    if (!secrets) return util::fail(std::move(secrets).error());
    struct WipeSecrets {
      std::map<std::string, std::string>& m;
      ~WipeSecrets() { wipe_secrets(m); }
    } wipe_secrets_read{*secrets};
    if (!captured) return util::fail(std::move(captured).error());
    section = std::move(*captured);
    items.secrets = count32(secrets->size());
    if (section) items.secrets = add_saturating(items.secrets, section->secrets);
    try {
      end_payload_text(text, *secrets, pins);
    } catch (const std::exception& e) {
      return util::fail("could not assemble the bundle", e.what());
    }
    lap(times, "serialise", since);
    return {};
  }));

  struct Sealed {
    util::Result<Bytes> bundle = Bytes{};
    std::optional<Identity> identity;
  };
  const std::vector<std::string_view> payload = payload_parts(text, section ? &*section : nullptr);
  Sealed sealed;
  try {
    sealed.bundle = co_await util::blocking([&] { return std::move(*ahead).seal(payload, times); });
    sealed.identity = std::move(identity);
  } catch (const std::exception& e) {
    co_return util::fail("export failed", e.what());
  }
  if (!sealed.bundle) co_return util::fail(std::move(sealed.bundle).error());
  since = std::chrono::steady_clock::now();

  BV_CO_TRY(chosen, export_dir(inst.data_dir));
  const std::filesystem::path folder = chosen;
  if (auto made = util::make_directories(folder); !made)
    co_return util::fail(fmt::format("could not prepare {}: {}", path_text(folder), made.error().message));
  const std::string stem = bundle_stem(opts.label);
  const Bytes& bytes = *sealed.bundle;
  auto wrote = co_await util::blocking([&] {
    return write_new_bundle(folder, stem,
                            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  if (!wrote)
    co_return util::fail(fmt::format("could not write {}: {}", path_text(folder / (stem + ".bvbundle")),
                                     wrote.error().message));
  const std::filesystem::path bundle_path = *wrote;
  lap(times, "write", since);

  BackupExportResult result;
  result.bundle_path = path_text(bundle_path);
  result.mode = opts.mode;
  result.bytes = bytes.size();
  result.items = items;
  if (sealed.identity) {
    const std::filesystem::path key_path = std::filesystem::path(bundle_path).replace_extension(".bvkey.pem");
    const SecretBytes key_text = key_file_text(path_text(bundle_path.filename()), *sealed.identity);
    auto key_wrote = co_await util::blocking([&] { return write_private(key_path, as_text(key_text)); });
    if (!key_wrote)
      co_return util::fail(
          fmt::format("could not write {}: {}", path_text(key_path), key_wrote.error().message));
    result.key_path = path_text(key_path);
  }
  logs::log_event(inst.logs, "system", "info", "Encrypted backup bundle exported", summary_body(items),
                  logs::Meta{{"mode", std::string(mode_name(opts.mode))},
                             {"bundlePath", result.bundle_path},
                             {"bytes", result.bytes},
                             {"secrets", items.secrets}});
  co_return result;
}

Task<util::Result<BackupImportResult>> import_backup(Installation& inst, BackupImportOpts opts) {
  struct Wipe {
    std::optional<std::string>& s;
    ~Wipe() {
      if (s) wipe_text(*s);
    }
  } wipe_password{opts.password};
  const std::filesystem::path path = expand_tilde(opts.path);
  if (path.empty()) co_return util::fail("choose a .bvbundle file to import");
  auto since = std::chrono::steady_clock::now();
  auto bytes = co_await util::blocking([&] { return read_text(path); });
  lap(inst.stage_times, "file read", since);
  if (!bytes) co_return util::fail(std::move(bytes).error());
  BV_CO_TRY(parts, split(*bytes));
  OpenWith credential;
  if (parts.header.mode == BackupMode::certificate) {
    if (!opts.key_path || util::trim_ascii_ws(*opts.key_path).empty())
      co_return util::fail(
          "this bundle is protected by a CERTIFICATE \u2014 choose the matching .bvkey.pem key file to "
          "import it");
    const std::filesystem::path key_path = expand_tilde(*opts.key_path);
    auto key = co_await util::blocking([&] { return read_text(key_path); });
    if (!key) co_return util::fail(std::move(key).error());
    credential = OpenWithKeyFile{secret_from(*key)};
    wipe_text(*key);
  } else {
    if (!opts.password || opts.password->empty())
      co_return util::fail(
          "this bundle is protected by a PASSWORD \u2014 enter the export password to import it");
    credential = OpenWithPassword{secret_from(*opts.password)};
  }
  co_return co_await apply_bundle(inst, std::move(credential), std::move(*bytes));
}

std::vector<std::string> rollback_keys(const Store& previous,
                                       const std::map<std::string, std::string>& bundle,
                                       const std::vector<std::string>& imported_keys) {
  std::vector<std::string> keys = vault_keys(previous);
  for (const auto& k : imported_keys)
    if (bundle.count(k)) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::optional<std::string> begin_rollback_text(const Store& previous) {
  std::string text;
  try {
    begin_payload_text(text, previous);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> write_secret_rollback(const Store& previous,
                                                 const std::map<std::string, std::string>& current,
                                                 const OpenWith& credential,
                                                 const std::filesystem::path& store_path,
                                                 const std::optional<SectionText>& navrillo,
                                                 StageTimes* times, std::optional<std::string> begun) {
  auto since = std::chrono::steady_clock::now();
  const std::optional<std::string> pins = read_pins();
  if (current.empty() && !navrillo) return std::nullopt;
  if (!begun) begun = begin_rollback_text(previous);
  if (!begun) return std::nullopt;
  std::string& text = *begun;
  TextWiper wipe_text_on_exit{text};
  try {
    end_payload_text(text, current, pins);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  lap(times, "rollback serialise", since);

  const std::vector<std::string_view> payload = payload_parts(text, navrillo ? &*navrillo : nullptr);
  util::Result<Bytes> sealed = Bytes{};
  if (const auto* pw = std::get_if<OpenWithPassword>(&credential)) {
    sealed = seal(payload, SealWithPassword{pw->password}, times);
  } else {
    const SecretBytes& key_file = std::get<OpenWithKeyFile>(credential).text;
    auto key = parse_private_key(as_text(key_file));
    if (key)
      sealed = seal(payload, SealWithCertificate{Bytes{}, key->public_point(), key_file}, times);
    else
      sealed = util::fail(std::move(key).error());
  }
  wipe_text(text);
  if (!sealed) {
    std::fprintf(stderr, "backup: secret rollback seal failed: %s\n", sealed.error().message.c_str());
    return std::nullopt;
  }
  since = std::chrono::steady_clock::now();
  std::filesystem::path out = store_path;
  out.replace_extension("secrets.pre-import.bvbundle");
  auto wrote =
      write_private(out, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
  if (!wrote) {
    std::fprintf(stderr, "backup: secret rollback write failed: %s\n", wrote.error().message.c_str());
    return std::nullopt;
  }
  lap(times, "rollback write", since);
  return path_text(out);
}

std::vector<vault::KeyValue> secrets_to_write(const std::vector<std::string>& named,
                                              const std::map<std::string, std::string>& bundle,
                                              const std::map<std::string, std::string>& current) {
  std::vector<vault::KeyValue> out;
  for (const auto& key : named) {
    auto it = bundle.find(key);
    if (it == bundle.end()) continue;
    if (auto now = current.find(key); now != current.end() && now->second == it->second) continue;
    out.push_back({key, it->second});
  }
  return out;
}

std::optional<std::uint64_t> available_memory_kib() {
  auto text = util::read_whole_file("/proc/meminfo");
  if (!text) return std::nullopt;
  const auto at = text->find("MemAvailable:");
  if (at == std::string::npos) return std::nullopt;
  std::uint64_t kib = 0;
  bool digits = false;
  for (std::size_t i = at + 13; i < text->size() && (*text)[i] != '\n'; ++i) {
    const char c = (*text)[i];
    if (c >= '0' && c <= '9') {
      kib = kib * 10 + static_cast<std::uint64_t>(c - '0');
      digits = true;
    } else if (digits) {
      break;
    }
  }
  if (!digits) return std::nullopt;
  return kib;
}

Task<util::Result<BackupImportResult>> apply_bundle(Installation& inst, OpenWith credential,
                                                    std::string bytes) {
  BV_CO_TRY(parts, split(bytes));
  const BackupMode mode = parts.header.mode;
  auto progress = [&inst](std::string_view stage, nlohmann::json detail = nlohmann::json::object()) {
    if (inst.progress) inst.progress(stage, detail);
  };
  // A header may ask for up to 1 GiB and 16 passes before anything in it is authenticated: a
  // machine that cannot give that memory refuses here instead of swapping, and a derivation it can
  // give is shown as the step it is, since it can take most of a minute.
  if (const auto& kdf = parts.header.kdf; mode == BackupMode::password && kdf) {
    if (inst.available_memory)
      if (const auto available = inst.available_memory(); available && kdf->memory_kib > *available)
        co_return util::fail(fmt::format(
            "this bundle's password needs {} MiB of memory to check, and this machine has only {} MiB "
            "available — close other programs or import it on a machine with more memory",
            (kdf->memory_kib + 1023) / 1024, *available / 1024));
    progress(
        "deriving key",
        {{"memoryKib", kdf->memory_kib}, {"iterations", kdf->iterations}, {"parallelism", kdf->parallelism}});
  } else {
    progress("opening", {});
  }
  StageTimes* times = inst.stage_times;
  auto step = [&inst](std::string_view name) {
    if (inst.on_step) inst.on_step(name);
  };

  util::Result<SecretBytes> plain = SecretBytes{};
  try {
    plain = co_await util::blocking([&] { return open(bytes, credential, times); });
  } catch (const std::exception& e) {
    co_return util::fail("import failed", e.what());
  }
  if (!plain) co_return util::fail(std::move(plain).error());
  step("opened");
  progress("replacing the store");
  auto since = std::chrono::steady_clock::now();
  util::Result<ReadPayload> parsed = util::fail(failure_of(mode));
  try {
    parsed = read_payload(std::move(*plain));
  } catch (const std::exception&) {
    parsed = util::fail(failure_of(mode));
  }
  plain = SecretBytes{};  // the plaintext is wiped as soon as it is read
  if (!parsed) co_return util::fail(failure_of(mode));
  StoredPayload payload = std::move(parsed->payload);
  const std::optional<SectionText> incoming_section = std::move(parsed->section);
  struct WipeOnExit {
    StoredPayload& p;
    ~WipeOnExit() { wipe_payload(p); }
  } wipe_on_exit{payload};

  // The store file gets the bundle's store as it is, members this build does not know included.
  std::string store_text;
  try {
    auto laid_out = store_file_text(payload.store.text);
    if (!laid_out) co_return util::fail("bundle store is unreadable", laid_out.error().message);
    store_text = std::move(*laid_out);
  } catch (const std::exception& e) {
    co_return util::fail("bundle store is unreadable", e.what());
  }
  payload.store = {};
  auto incoming = rec::from_text<Store>(store_text);
  if (!incoming) co_return util::fail("bundle does not contain a Brevane store", incoming.error().message);
  if (incoming->schema_version > kMaxStoreSchema)
    co_return util::fail(
        fmt::format("this bundle was written by a newer version of Brevane (store schema v{}, this build "
                    "understands v{}) "
                    "\u2014 update the app before importing it",
                    incoming->schema_version, kMaxStoreSchema));
  // Only the entries the imported records name are written: a crafted bundle cannot plant other
  // keychain entries.
  const std::vector<std::string> named = vault_keys(*incoming);
  lap(times, "parse", since);

  std::optional<SectionText> current_section;
  if (incoming_section) {
    if (!inst.navrillo.present())
      co_return util::fail("this system cannot safely restore the Navrillo section in the bundle");
    BV_CO_TRY(cur, capture_section(inst.navrillo));
    current_section = std::move(cur);
  }
  lap(times, "module section", since);
  if (!inst.data_dir) co_return util::fail("could not resolve the app data dir: no data directory is known");
  const std::filesystem::path dir = *inst.data_dir;
  if (auto made = util::make_directories(dir); !made)
    co_return util::fail(fmt::format("could not prepare {}: {}", path_text(dir), made.error().message));

  const std::filesystem::path store_path = dir / store::kStoreFileName;
  const std::filesystem::path copy_path = dir / kPreImportCopy;
  BackupImportResult result;
  result.mode = mode;
  result.backup_path = path_text(copy_path);
  ImportMarker marker{std::string(kStageReplacing), path_text(copy_path), ""};
  Store previous;
  // What the keychain holds now of the keys involved, read for the rollback bundle on a thread of
  // its own while the store is replaced (reading changes nothing; the rollback bundle is still
  // written after the store and before any keychain entry). A key that already has the bundle's
  // value is left alone, so restoring onto the machine the bundle came from writes next to
  // nothing (the keychain's writes cost far more than its reads).
  util::Result<std::map<std::string, std::string>> current = std::map<std::string, std::string>{};
  struct WipeCurrent {
    util::Result<std::map<std::string, std::string>>& m;
    ~WipeCurrent() {
      if (m) wipe_secrets(*m);
    }
  } wipe_current{current};
  std::optional<SecretsReader> reader;
  {
    auto g = co_await inst.store_lock->lock();
    previous = **inst.store;
    std::string old_text;
    try {
      old_text = rec::to_pretty(previous);
    } catch (const std::exception& e) {
      co_return util::fail("could not snapshot the store", e.what());
    }
    // The read may outlast the store's replacement: it is joined after the lock is released.
    reader.emplace(rollback_keys(previous, payload.secrets, named), inst.keychain_budget);
    auto replaced = co_await util::blocking([&]() -> util::Result<void> {
      if (auto w = write_private(copy_path, old_text); !w)
        return util::fail(fmt::format("could not write the pre-import backup {}: {}", path_text(copy_path),
                                      w.error().message));
      step("copy written");
      // Like every save: temporary file flushed, renamed over the store, folder flushed; so a
      // crash leaves either the old store or the new one, and no keychain entry is written yet.
      std::filesystem::path tmp = store_path;
      tmp += ".tmp";
      if (auto w = write_private(tmp, store_text); !w)
        return util::fail(fmt::format("could not write {}: {}", path_text(tmp), w.error().message));
      // From the rename on, a start that finds the marker puts the copy back until the keychain
      // entries are in the journal.
      if (auto m = write_import_marker(dir, marker); !m)
        return util::fail("could not mark the import in progress", m.error().message);
      step("marked");
      if (::rename(tmp.c_str(), store_path.c_str()) != 0) {
        const int err = errno;
        clear_import_marker(dir);
        return util::fail(
            fmt::format("could not replace {}: {}", path_text(store_path), util::os_error_text(err)));
      }
      (void)util::flush_directory(dir);
      step("store replaced");
      return {};
    });
    if (!replaced) {
      co_await util::blocking([&] { reader.reset(); });
      co_return util::fail(std::move(replaced).error());
    }
    auto fresh =
        co_await util::blocking([&] { return Store::load_written(dir, store_text, std::move(*incoming)); });
    *inst.store = std::make_shared<Store>(std::move(fresh));
    result.items = store_counts(**inst.store);
    step("store loaded");
  }
  lap(times, "store write", since);
  // The rollback payload's store, written out while the keychain is still being read.
  std::optional<std::string> rollback_text;
  current = co_await util::blocking([&] {
    rollback_text = begin_rollback_text(previous);
    lap(times, "rollback serialise", since);
    return reader->join(times, "rollback keychain read");
  });
  lap(times, "rollback keychain wait", since);
  step("rollback read");
  // A keychain that did not answer cannot give the rollback copy its entries: none of them is
  // replaced then (each counts as failed), so no entry is overwritten without a way back.
  const bool unread = !current;
  if (unread) {
    std::fprintf(stderr, "backup: secret rollback read failed: %s\n", current.error().message.c_str());
    current = std::map<std::string, std::string>{};
  }
  result.secrets_rollback_path = co_await util::blocking([&] {
    return write_secret_rollback(previous, *current, credential, store_path, current_section, times,
                                 std::move(rollback_text));
  });
  step("rollback written");
  since = std::chrono::steady_clock::now();
  std::uint32_t written = 0;
  co_await util::blocking([&] {
    std::vector<vault::KeyValue> entries = secrets_to_write(named, payload.secrets, *current);
    wipe_secrets(*current);
    const auto carried = std::count_if(named.begin(), named.end(),
                                       [&](const std::string& k) { return payload.secrets.count(k) > 0; });
    // No entry is written that a crash could leave half done without the journal to finish it.
    bool journaled = false;
    if (!unread) {
      if (result.secrets_rollback_path) marker.secrets_rollback = *result.secrets_rollback_path;
      auto j = write_import_journal(dir, marker, entries, payload.known_hosts);
      if (!j) std::fprintf(stderr, "backup: %s\n", j.error().message.c_str());
      journaled = j.has_value();
      step("journal written");
    }
    if (!journaled) {
      result.secrets_failed = count32(static_cast<std::size_t>(carried));
      return;
    }
    // Those left alone are in the keychain as the bundle has them: they count as written.
    written = count32(static_cast<std::size_t>(carried) - entries.size());
    step("keychain writing");
    progress("writing the keychain", {{"entries", entries.size()}});
    // The keychain as the rollback read found it: no second read of every item before writing.
    for (const auto& r : vault::set_secrets(entries, reader->seen())) {
      if (r)
        ++written;
      else
        ++result.secrets_failed;
    }
    reader.reset();  // its copy of what the keychain held goes as soon as it has served
  });
  result.secrets_expected = written + result.secrets_failed;
  lap(times, "keychain write", since);
  step("keychain written");
  if (incoming_section) {
    result.navrillo_secrets_expected = count32(incoming_section->secrets);
    const std::int32_t answer = restore_section(inst.navrillo, *incoming_section);
    if (answer < 0) {
      result.navrillo_restore_failed = true;
      result.navrillo_secrets_failed = result.navrillo_secrets_expected;
    } else {
      result.navrillo_secrets_failed = static_cast<std::uint32_t>(answer);
    }
  }
  lap(times, "module restore", since);
  step("module restored");
  if (payload.known_hosts) {
    auto pinned = co_await util::blocking([&] {
      std::lock_guard lk(known_hosts::KH_LOCK);
      return util::atomic_replace(known_hosts::default_path(), *payload.known_hosts);
    });
    if (!pinned)
      std::fprintf(stderr, "backup: known-hosts restore failed: %s\n", pinned.error().message.c_str());
  }
  step("pins written");
  const std::uint32_t restored_navrillo =
      result.navrillo_secrets_expected > result.navrillo_secrets_failed
          ? result.navrillo_secrets_expected - result.navrillo_secrets_failed
          : 0;
  result.items.secrets = add_saturating(written, restored_navrillo);

  if (inst.sign_out) co_await inst.sign_out();
  step("signed out");
  util::Result<void> forgot;
  if (inst.forget_sign_in) forgot = co_await util::blocking([&] { return inst.forget_sign_in(); });
  // Everything the journal holds has taken effect: a crash from here on leaves nothing to settle.
  co_await util::blocking([&] { clear_import_marker(dir); });
  step("done");
  progress("done");
  if (!forgot) co_return util::fail(std::move(forgot).error());
  const std::uint64_t failures = std::uint64_t{result.secrets_failed} + result.navrillo_secrets_failed;
  std::string body = summary_body(result.items) + " restored";
  if (failures) body += fmt::format(" ({} keychain entries could not be restored)", failures);
  logs::log_event(inst.logs, "system", failures ? "warn" : "info", "Encrypted backup bundle imported", body,
                  logs::Meta{{"mode", std::string(mode_name(mode))},
                             {"backupPath", result.backup_path},
                             {"secrets", result.items.secrets},
                             {"secretsFailed", result.secrets_failed},
                             {"navrilloRestoreFailed", result.navrillo_restore_failed}});
  co_return result;
}

}  // namespace backup
