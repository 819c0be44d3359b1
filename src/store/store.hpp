#pragma once
// The store: one JSON document, "brevane-store.json" in the data directory, holding every
// persistent collection and setting of the core. Secrets never live here (see vault/).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/authentication.hpp"
#include "models/brevane_config.hpp"
#include "models/domain_expiry.hpp"
#include "models/enrollment.hpp"
#include "models/integration.hpp"
#include "models/invite.hpp"
#include "models/mail_rule.hpp"
#include "models/member_device.hpp"
#include "models/notification.hpp"
#include "models/org_profile.hpp"
#include "models/patch.hpp"
#include "models/schedule.hpp"
#include "models/schedule_run.hpp"
#include "models/server.hpp"
#include "models/support.hpp"
#include "models/user.hpp"
#include "models/user_access.hpp"
#include "util/records.hpp"
#include "util/result.hpp"

namespace store {

inline constexpr std::uint32_t kSchemaVersion = 3;
inline constexpr std::string_view kStoreFileName = "brevane-store.json";
inline constexpr std::uint32_t kDefaultLogRetentionMonths = 6;

models::OrgProfile default_org();

}  // namespace store

struct Store {
  std::uint32_t schema_version = 0;
  std::vector<models::Server> servers;
  std::vector<models::Authentication> auths;
  std::vector<models::Integration> integrations;
  std::vector<models::User> users;
  std::vector<models::Notification> notifications;
  std::vector<models::SupportToken> support_tokens;
  std::vector<models::Schedule> schedules;
  std::vector<models::ScheduleRun> schedule_runs;
  models::OrgProfile org;
  std::vector<models::PatchStatus> patch_statuses;
  std::vector<models::PatchApplyResult> patch_history;
  std::vector<models::DomainExpiry> domain_expiry;
  std::vector<MailRule> mail_rules;
  std::uint32_t log_retention_months = store::kDefaultLogRetentionMonths;
  models::SupportState support;
  models::BrevaneConfig brevane;
  std::vector<models::UserAccess> user_access;
  std::vector<models::Invite> invites;
  std::vector<models::MemberDevice> member_devices;
  models::MemberEnrollment enrollment;
  std::string install_id;
  bool membership_synced = false;

  // Run-time state, never part of the document. Every read leaves it empty/false; only the load
  // and recovery_store set it.
  std::filesystem::path path;
  bool preserved_unreadable = false;
  std::filesystem::path recovery_copy;  // where the unreadable bytes went, with preserved_unreadable
  bool writes_blocked = false;
  std::optional<std::string> block_message;

  bool operator==(const Store&) const = default;

  // Never fails: the outcome is in the run-time members (see store.cpp for every case).
  static Store load(const std::filesystem::path& data_dir);
  // load's answer for a caller that has just written the store file as `text` and read that text
  // as `read` (rec::from_text<Store>): the same store, without reading the file and its text again.
  static Store load_written(const std::filesystem::path& data_dir, std::string_view text, Store read);
  static Store recovery_store(std::filesystem::path path, bool preserved_unreadable, bool writes_blocked,
                              std::optional<std::string> block_message);

  // Writes the whole store to `path` atomically; refused while writes are blocked.
  util::Result<void> save() const;

  // Keep one entry per key: replace the first entry with the same key in place, else append.
  void set_patch_status(models::PatchStatus status);
  void set_domain_expiry(models::DomainExpiry entry);

  void migrate_v1_to_v2();
};

template <>
struct rec::Describe<Store> {
  static constexpr std::string_view name = "Store";
  static constexpr auto fields =
      rec::fields(rec::field("schema_version", &Store::schema_version, rec::defaulted),
                  rec::field("servers", &Store::servers, rec::defaulted),
                  rec::field("auths", &Store::auths, rec::defaulted),
                  rec::field("integrations", &Store::integrations, rec::defaulted),
                  rec::field("users", &Store::users, rec::defaulted),
                  rec::field("notifications", &Store::notifications, rec::defaulted),
                  rec::field("support_tokens", &Store::support_tokens, rec::defaulted),
                  rec::field("schedules", &Store::schedules, rec::defaulted),
                  rec::field("schedule_runs", &Store::schedule_runs, rec::defaulted),
                  rec::field("org", &Store::org, rec::default_fn<&store::default_org>),
                  rec::field("patch_statuses", &Store::patch_statuses, rec::defaulted),
                  rec::field("patch_history", &Store::patch_history, rec::defaulted),
                  rec::field("domain_expiry", &Store::domain_expiry, rec::defaulted),
                  rec::field("mail_rules", &Store::mail_rules, rec::defaulted),
                  rec::field("log_retention_months", &Store::log_retention_months,
                             rec::default_value<store::kDefaultLogRetentionMonths>),
                  rec::field("support", &Store::support, rec::defaulted),
                  rec::field("brevane", &Store::brevane, rec::defaulted),
                  rec::field("user_access", &Store::user_access, rec::defaulted),
                  rec::field("invites", &Store::invites, rec::defaulted),
                  rec::field("member_devices", &Store::member_devices, rec::defaulted),
                  rec::field("enrollment", &Store::enrollment, rec::defaulted),
                  rec::field("install_id", &Store::install_id, rec::defaulted),
                  rec::field("membership_synced", &Store::membership_synced, rec::defaulted));
};

namespace store {

// The seven integration records of a fresh store, in seeding order.
std::vector<models::Integration> seed_integrations();

// Writes one recovery copy: created new (never replacing), flushed, folder flushed. An existing
// copy with the same bytes counts as written; one with other bytes is an error.
util::Result<void> write_backup(const std::filesystem::path& copy_path, std::string_view bytes);

// Moves "createdAt" (or else "created_at") to "addedAt" in every object, at any depth, that has
// neither "addedAt" nor "added_at".
void migrate_legacy_dates(nlohmann::json& value);

std::filesystem::path corrupt_copy_path(const std::filesystem::path& store_path, std::int64_t unix_seconds);
std::filesystem::path migration_copy_path(const std::filesystem::path& store_path, std::uint64_t version);

}  // namespace store
