#include "lib/file_commands.hpp"

#include <chrono>

#include "lib/file_host.hpp"
#include "native_files/bridge.hpp"
#include "native_files/file_operations.hpp"
#include "navrillo/embedding.hpp"
#include "sftp/sftp.hpp"
#include "sftp/terminal_upload.hpp"
#include "util/text.hpp"

namespace lib {
namespace {

using util::Task;

// The view rectangle as the page measured it; passed on unchanged.
#define BV_RECT(var)                   \
  BV_ARG(var##_x, double, "x");        \
  BV_ARG(var##_y, double, "y");        \
  BV_ARG(var##_w, double, "w");        \
  BV_ARG(var##_h, double, "h");        \
  native_view::Rect var {              \
    var##_x, var##_y, var##_w, var##_h \
  }

// How often a running transfer reports its progress to the page at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// The page names a transfer so it can follow and stop it: a short printable id.
util::Result<> check_transfer_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return util::fail("transferId must be 1 to 128 characters");
  for (unsigned char ch : id)
    if (ch < 0x21 || ch > 0x7e) return util::fail("transferId must be printable ASCII without spaces");
  return {};
}

// Keeps a transfer's entry in the running list for as long as the transfer runs.
class TransferEntry {
 public:
  TransferEntry(FileServices& f, std::string id) : f_(f), id_(std::move(id)) {}
  ~TransferEntry() {
    std::lock_guard g(f_.transfers_lock);
    f_.transfers.erase(id_);
  }
  TransferEntry(const TransferEntry&) = delete;
  TransferEntry& operator=(const TransferEntry&) = delete;

 private:
  FileServices& f_;
  std::string id_;
};

// "sftp://progress" events for one transfer, at most one per kProgressEvery and always the last.
sftp::TransferProgress progress_reporter(std::shared_ptr<util::AppHandle> app, std::string transfer_id,
                                         std::string server_id, std::string direction) {
  return sftp::thinned_progress(
      [app, transfer_id = std::move(transfer_id), server_id = std::move(server_id),
       direction = std::move(direction)](std::uint64_t done, std::uint64_t total) {
        app->emit("sftp://progress", Json{{"transferId", transfer_id},
                                          {"serverId", server_id},
                                          {"direction", direction},
                                          {"bytes", done},
                                          {"total", total}});
      },
      kProgressEvery);
}

}  // namespace

void register_file_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add) {
  state.files = std::make_shared<FileServices>(state);
  AppState* st = &state;
  FileServices* f = state.files.get();
  native_files::install(app, f->bridge);

  // An account change voids file work first (generation, surfaces, pending native requests, then
  // the native view), and the cached connections go with the other live sessions.
  if (state.sessions) {
    state.sessions->set_before_teardown([app]() -> Task<void> {
      native_files::reset();
      (void)native_view::reset(*app);
      co_return;
    });
    state.sessions->add_kind(
        session::SessionKind{"sftp", [](const std::string&) -> Task<void> { co_return; },
                             [f]() -> Task<void> { co_await sftp::clear_cache(f->cache); }});
  }

  // --- SFTP on managed servers and local files: the operations the native bridge runs too --------
  for (const auto& op : native_files::file_operations()) {
    add(op.name, [f, app, op = &op](Args a) -> Task<CommandResult> {
      native_files::FileArgs values;
      for (const auto& k : op->keys) {
        switch (k.kind) {
          case native_files::ArgKind::Text: {
            BV_ARG(text, std::string, k.key);
            values.push(std::move(text));
            break;
          }
          case native_files::ArgKind::Flag: {
            BV_ARG(flag, bool, k.key);
            values.push(flag);
            break;
          }
          case native_files::ArgKind::OptionalFlag: {
            BV_OPT_ARG(flag, bool, k.key);
            values.push(flag.value_or(false));
            break;
          }
        }
      }
      native_files::FileContext context{f->host, f->cache};
      if (op->local_folder) {
        BV_OPT_ARG(folder, std::string, "localFolder");
        context.local_folder = std::move(folder);
      }
      std::optional<TransferEntry> entry;
      if (!op->transfer.empty()) {
        // A transfer the page names reports its progress and can be stopped by sftp_cancel.
        BV_OPT_ARG(transfer_id, std::string, "transferId");
        if (transfer_id) {
          BV_CO_TRY_VOID(check_transfer_id(*transfer_id));
          BV_CO_TRY(actor, co_await sftp::local_actor(f->host));
          auto cancel = std::make_shared<sftp::TransferCancel>(false);
          {
            std::lock_guard g(f->transfers_lock);
            if (!f->transfers.emplace(*transfer_id, FileServices::RunningTransfer{actor.user_id, cancel})
                     .second)
              co_return util::fail("a transfer with this transferId is already running");
          }
          entry.emplace(*f, *transfer_id);
          context.cancel = cancel;
          context.progress = progress_reporter(app, *transfer_id, values.text(0), std::string(op->transfer));
        }
      }
      auto result = co_await op->call(context, std::move(values));
      co_return result;
    });
  }

  // Stops a running upload or download started under a transfer id: it removes its temporary file
  // and never commits. False when nothing runs under that id (it has finished already).
  add("sftp_cancel", [f](Args a) -> Task<CommandResult> {
    BV_ARG(transfer_id, std::string, "transferId");
    BV_CO_TRY(actor, co_await sftp::local_actor(f->host));
    std::lock_guard g(f->transfers_lock);
    auto it = f->transfers.find(transfer_id);
    if (it == f->transfers.end()) co_return Json(false);
    if (it->second.user_id != actor.user_id)
      co_return util::fail("this transfer was started by another user");
    it->second.cancel->store(true);
    co_return Json(true);
  });

  // --- the native view ---------------------------------------------------------------------------
  // The window is the application's own, as the framework's handle names it; the native module
  // checks it against its live windows before placing anything.
  add("nvl_supported", [](Args) -> Task<CommandResult> { co_return Json(native_view::supported()); });
  add("nvl_attach", [st, f, app](Args a) -> Task<CommandResult> {
    BV_RECT(r);
    std::string store_path;
    {
      auto g = co_await st->store_lock.lock();
      store_path = util::lossy_utf8(st->store->path.native());
    }
    co_return answer(
        co_await native_view::nvl_attach(*app, f->host, app->native_window(), std::move(store_path), r));
  });
  add("nvl_server_attach", [f, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(server_name, std::string, "serverName");
    BV_RECT(r);
    co_return answer(co_await native_view::nvl_server_attach(
        *app, f->host, app->native_window(), std::move(server_id), std::move(server_name), r));
  });
  add("nvl_server_close", [f, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    co_return answer(co_await native_view::nvl_server_close(*app, f->cache, std::move(server_id)));
  });
  add("nvl_layout", [app](Args a) -> Task<CommandResult> {
    BV_RECT(r);
    co_return answer(native_view::layout(*app, r));
  });
  add("nvl_detach", [app](Args) -> Task<CommandResult> { co_return answer(native_view::detach(*app)); });
  add("nvl_theme", [app](Args a) -> Task<CommandResult> {
    BV_ARG(colors, std::string, "colors");
    BV_ARG(dark, bool, "dark");
    BV_ARG(contrast, bool, "contrast");
    co_return answer(native_view::theme(*app, colors, dark, contrast));
  });

  // --- a file dropped on a terminal ------------------------------------------------------------
  add("upload_to_cwd", [st](Args a) -> Task<CommandResult> {
    BV_ARG(session_id, std::string, "sessionId");
    BV_ARG(file_name, std::string, "fileName");
    BV_ARG(bytes, std::vector<std::uint8_t>, "bytes");
    if (!st->sessions) co_return util::fail("terminal session not found");
    std::string data(bytes.begin(), bytes.end());
    co_return answer(co_await sftp::upload_to_cwd(*st->sessions, std::move(session_id), std::move(file_name),
                                                  std::move(data)));
  });
}

}  // namespace lib
