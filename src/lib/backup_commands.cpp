// Wires the backup export and import into the gated command table. An import replaces the whole
// inventory, so afterwards every live session is closed and the user signed out, as a change of
// account does.
#include "lib/backup_commands.hpp"

#include <cstdlib>

#include "gdrive/gdrive.hpp"
#include "lib/accounts.hpp"
#include "logs/event_log.hpp"
#include "sign_in/remembered.hpp"
#include "util/atomic_file.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace lib {

using util::Task;

// The result keeps raw pointers to the state's lock and store, and its sign_out captures the state
// by reference, so `state` must outlive every command that holds the returned pointer.
std::shared_ptr<backup::Installation> backup_installation(AppState& state, std::shared_ptr<logs::Host> logs) {
  auto inst = std::make_shared<backup::Installation>();
  inst->store_lock = &state.store_lock;
  inst->store = &state.store;
  // An empty folder name is not copied over; the field then keeps what the Installation was built
  // with.
  if (!state.data_dir.empty()) inst->data_dir = state.data_dir;
  inst->logs = std::move(logs);
  // Connections are ended first and only then is the signed-in user cleared. The guard lives to
  // the end of the coroutine, so the reset happens under the lock that the core's session lookup
  // also takes.
  inst->sign_out = [&state]() -> Task<void> {
    co_await end_account_connections(state);
    auto g = co_await state.signed_in.lock.lock();
    state.signed_in.value.reset();
  };
  // Separate from sign_out, which clears only the value in memory: this clears the remembered
  // sign-in, so that a restart does not bring the old user back.
  inst->forget_sign_in = [] { return sign_in::KeychainSessionPersistence::clear_remembered(); };
  return inst;
}

namespace {

// The import's stages reach the page, which shows the one it waits on.
void report_import_progress(backup::Installation& inst, std::shared_ptr<util::AppHandle> app) {
  // The callback owns its share of the handle, so it can still emit while an import runs after the
  // registering call has returned.
  inst.progress = [app = std::move(app)](std::string_view stage, const nlohmann::json& detail) {
    try {
      app->emit("backup://import-progress", {{"stage", std::string(stage)}, {"detail", detail}});
    } catch (...) {
      // a lost progress note changes nothing
    }
  };
}


// Every command that touches Drive storage awaits this first, and a failure here ends the command
// before the storage call.
Task<util::Result<std::string>> drive_token() {
  co_return co_await util::blocking([] { return gdrive::gdrive_token(gdrive::settings()); });
}

// Reads the settings and the status anew on each call, so connect and disconnect answer with the
// state after their change. It runs synchronously; callers wrap it in util::blocking.
CommandResult status_reply() {
  return rec::to_value(gdrive::status(gdrive::settings()));
}

// The user's Downloads folder; nothing when no home folder is known.
std::optional<std::filesystem::path> downloads_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unknown too: joined with "Downloads" it would give a relative path,
  // and the file would land under the working directory.
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / "Downloads";
}

// Finds the file's name by its id, downloads it whole into memory, then writes it to Downloads and
// answers the path. A failed listing or download returns before the folder is created or a file
// written. Blocks throughout, so it belongs inside util::blocking.
util::Result<std::string> fetch(const gdrive::GoogleSettings& g, const std::string& token,
                                const std::string& id) {
  auto rows = gdrive::list(g, token);
  if (!rows) return util::fail(std::move(rows).error());
  // Stands when no listed row has this id; the download is still tried and its own error decides.
  std::string name(gdrive::kDefaultName);
  for (const auto& r : *rows)
    if (r.id == id) {
      name = r.name;
      break;
    }
  // The join below must get the cleaned name: with operator/ an absolute right-hand side would
  // replace the Downloads folder altogether.
  name = gdrive::clean_name(name);
  auto bytes = gdrive::download(g, token, id);
  if (!bytes) return util::fail(std::move(bytes).error());
  auto dir = downloads_dir();
  if (!dir) return util::fail("unknown path");
  BV_TRY_VOID(util::make_directories(*dir));
  const auto path = *dir / name;
  BV_TRY_VOID(util::atomic_replace(path, *bytes));
  // The answer travels as JSON text, so the path is converted for display; the file on disk keeps
  // its native name.
  return util::lossy_utf8(path.native());
}

}  // namespace

// All backup commands share one Installation through their captures. The wrappers are coroutines
// that read those captures from the lambda itself, so the table must keep each lambda alive while
// a call of it is suspended.
void register_backup_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                              std::shared_ptr<util::AppHandle> app, const AddCommandFn& add) {
  auto inst = backup_installation(state, logs);
  report_import_progress(*inst, app);
  add("export_backup", [inst](Args a) -> Task<CommandResult> {
    BV_ARG(opts, backup::BackupExportOpts, "opts");
    co_return answer(co_await backup::export_backup(*inst, std::move(opts)));
  });
  add("import_backup", [inst](Args a) -> Task<CommandResult> {
    BV_ARG(opts, backup::BackupImportOpts, "opts");
    co_return answer(co_await backup::import_backup(*inst, std::move(opts)));
  });

  add("gdrive_status",
      [](Args) -> Task<CommandResult> { co_return co_await util::blocking([] { return status_reply(); }); });
  add("gdrive_connect", [app](Args) -> Task<CommandResult> {
    // Two steps: authorize yields the token, then it is stored under the entry that disconnect
    // reads. If storing fails, the command answers that error and not a status.
    BV_CO_TRY(token, co_await util::blocking([&] {
                return gdrive::authorize(gdrive::settings(),
                                         [&](const std::string& url) { return app->open_url(url); });
              }));
    BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(gdrive::kRefreshEntry, token); }));
    co_return co_await util::blocking([] { return status_reply(); });
  });
  // Revoking comes before deleting because it needs the stored token. Its failure is only logged,
  // so a user who is offline can still disconnect locally.
  add("gdrive_disconnect", [logs](Args) -> Task<CommandResult> {
    auto revoked = co_await util::blocking([]() -> util::Result<void> {
      auto token = vault::get_secret(gdrive::kRefreshEntry);
      // Nothing stored means nothing to revoke; this counts as success and logs no warning.
      if (!token) return {};
      return gdrive::revoke(gdrive::settings(), *token);
    });
    if (!revoked)
      logs::log_event(logs, "integration", "warn", "Google Drive access could not be revoked",
                      revoked.error().message +
                          " \u2014 the local connection was removed anyway; revoke it at " +
                          gdrive::settings().permissions_page);
    co_return co_await util::blocking([] {
      (void)vault::delete_secret(gdrive::kRefreshEntry);
      return status_reply();
    });
  });
  add("gdrive_list", [](Args) -> Task<CommandResult> {
    BV_CO_TRY(token, co_await drive_token());
    co_return co_await util::blocking([&] {
      auto rows = gdrive::list(gdrive::settings(), token);
      // Both returns are spelled CommandResult so that the lambda deduces a single return type.
      if (!rows) return CommandResult(util::fail(std::move(rows).error()));
      return CommandResult(rec::to_value(*rows));
    });
  });
  // The token is fetched before the export, so without a usable Drive connection no bundle is
  // written. The upload then reads the finished bundle back from disk, and the local file stays
  // whether or not the upload succeeds.
  add("gdrive_backup_now", [inst](Args a) -> Task<CommandResult> {
    BV_ARG(opts, backup::BackupExportOpts, "opts");
    BV_CO_TRY(token, co_await drive_token());
    BV_CO_TRY(exported, co_await backup::export_backup(*inst, std::move(opts)));
    co_return co_await util::blocking([&]() -> CommandResult {
      const std::filesystem::path path = exported.bundle_path;
      auto bytes = util::read_whole_file(path);
      if (!bytes) return util::fail(std::move(bytes).error());
      // Only the last path component names the upload: "/home/u/a.bak" gives "a.bak". A path
      // ending in a slash has an empty filename and takes the default name.
      std::string name = util::lossy_utf8(path.filename().native());
      if (name.empty()) name = gdrive::kDefaultName;
      return answer(gdrive::upload(gdrive::settings(), token, name, *bytes));
    });
  });
  add("gdrive_fetch", [](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "fileId");
    BV_CO_TRY(token, co_await drive_token());
    co_return co_await util::blocking([&] { return answer(fetch(gdrive::settings(), token, id)); });
  });
  // Unlike gdrive_fetch, this lists nothing first: the id goes to Drive as the page sent it.
  add("gdrive_delete", [](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "fileId");
    BV_CO_TRY(token, co_await drive_token());
    co_return co_await util::blocking([&] { return answer(gdrive::remove(gdrive::settings(), token, id)); });
  });
}

}  // namespace lib
