#pragma once
// The core's side of showing Navrillo over the web view: account checks, the data the native module
// needs (owner, store path, context token), and one posted call per request into its C entry points
// on the main thread. The core never draws.
#include <string>

#include "navrillo_abi.h"
#include "sftp/host.hpp"
#include "sftp/sftp.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace native_view {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// True when the native module is linked into this process and a display is there to show it on.
bool supported();

// Each posts one native call to the main thread and returns at once (layouts queued one behind
// the other place the view once, at the newest rectangle). `window` is the native
// window of the calling web view. Unsupported: attach and attach_server fail, the rest do nothing.
// A module linked without one of the other entry points: that call fails with the module's error.
util::Result<> attach(util::AppHandle& app, void* window, Rect r);
util::Result<> attach_server(util::AppHandle& app, void* window, const std::string& server_id,
                             const std::string& server_name, const std::string& context_token, Rect r);
util::Result<> close_server(util::AppHandle& app, const std::string& server_id);
util::Result<> owner(util::AppHandle& app, const std::string& owner_id, const std::string& store_path);
util::Result<> layout(util::AppHandle& app, Rect r);
util::Result<> theme(util::AppHandle& app, const std::string& colors, bool dark, bool contrast);
util::Result<> detach(util::AppHandle& app);
util::Result<> reset(util::AppHandle& app);

// The command bodies of "nvl_attach", "nvl_server_attach" and "nvl_server_close".
util::Task<util::Result<>> nvl_attach(util::AppHandle& app, sftp::FileHost& host, void* window,
                                      std::string store_path, Rect r);
util::Task<util::Result<>> nvl_server_attach(util::AppHandle& app, sftp::FileHost& host, void* window,
                                             std::string server_id, std::string server_name, Rect r);
util::Task<util::Result<>> nvl_server_close(util::AppHandle& app, sftp::ConnCache& cache,
                                            std::string server_id);

}  // namespace native_view
