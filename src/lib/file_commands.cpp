#include "lib/file_commands.hpp"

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
  navrillo::Rect var {                 \
    var##_x, var##_y, var##_w, var##_h \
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
      (void)navrillo::reset(*app);
      co_return;
    });
    state.sessions->add_kind(
        session::SessionKind{"sftp", [](const std::string&) -> Task<void> { co_return; },
                             [f]() -> Task<void> { co_await sftp::clear_cache(f->cache); }});
  }

  // --- SFTP on managed servers and local files: the operations the native bridge runs too --------
  for (const auto& op : native_files::file_operations()) {
    add(op.name, [f, op = &op](Args a) -> Task<CommandResult> {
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
      if (op->name == "sftp_download") {
        BV_OPT_ARG(folder, std::string, "localFolder");
        context.local_folder = std::move(folder);
      }
      auto result = co_await op->call(context, std::move(values));
      co_return result;
    });
  }

  // --- the native view ---------------------------------------------------------------------------
  // The core has no handle of the calling window on this platform: the native module places its
  // view over the application's own window, so the window argument stays empty.
  add("nvl_supported", [](Args) -> Task<CommandResult> { co_return Json(navrillo::supported()); });
  add("nvl_attach", [st, f, app](Args a) -> Task<CommandResult> {
    BV_RECT(r);
    std::string store_path;
    {
      auto g = co_await st->store_lock.lock();
      store_path = util::lossy_utf8(st->store->path.native());
    }
    co_return answer(co_await navrillo::nvl_attach(*app, f->host, nullptr, std::move(store_path), r));
  });
  add("nvl_server_attach", [f, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(server_name, std::string, "serverName");
    BV_RECT(r);
    co_return answer(co_await navrillo::nvl_server_attach(*app, f->host, nullptr, std::move(server_id),
                                                          std::move(server_name), r));
  });
  add("nvl_server_close", [f, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    co_return answer(co_await navrillo::nvl_server_close(*app, f->cache, std::move(server_id)));
  });
  add("nvl_layout", [app](Args a) -> Task<CommandResult> {
    BV_RECT(r);
    co_return answer(navrillo::layout(*app, r));
  });
  add("nvl_detach", [app](Args) -> Task<CommandResult> { co_return answer(navrillo::detach(*app)); });
  add("nvl_theme", [app](Args a) -> Task<CommandResult> {
    BV_ARG(colors, std::string, "colors");
    BV_ARG(dark, bool, "dark");
    BV_ARG(contrast, bool, "contrast");
    co_return answer(navrillo::theme(*app, colors, dark, contrast));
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
