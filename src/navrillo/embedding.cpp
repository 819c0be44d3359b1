#include "navrillo/embedding.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "native_files/bridge.hpp"
#include "native_files/generation.hpp"
#include "util/layout_trace.hpp"

namespace native_view {

namespace {

using util::fail;
using util::Result;
using util::Task;

constexpr const char* kNoModule = "Navrillo needs a desktop display and its native module.";
constexpr const char* kNoServerModule = "Native server files need a desktop display and the native module.";

// A module counts as present by its attach calls (supported()); one linked without some other
// entry point answers with the module's error instead of posting a call through a null pointer.
Result<> linked(bool entry_point, const char* error = kNoModule) {
  if (!entry_point) return fail(error);
  return {};
}

// A NUL-terminated copy that the posted call owns; a text holding NUL cannot cross.
Result<std::shared_ptr<std::string>> c_text(const std::string& s) {
  auto pos = s.find('\0');
  if (pos != std::string::npos) return fail("text holds a NUL byte at position " + std::to_string(pos));
  return std::make_shared<std::string>(s);
}

// The number of the newest layout posted. While the window resizes or the page scrolls, layouts
// come faster than a busy main thread places the view: each posted one runs only if no newer one
// was posted behind it, so one event-loop turn places the view once, at the latest rectangle.
// Skipped ones keep their place among the other calls: an attach or detach between two layouts
// still runs between them, and the newer layout after it.
std::atomic<std::uint64_t> g_latest_layout{0};

}  // namespace

bool supported() {
  static const bool value = [] {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    bool display = (x && *x) || (w && *w);
    return display && bv_nvl_attach != nullptr && bv_nvl_server_attach != nullptr;
  }();
  return value;
}

Result<> attach(util::AppHandle& app, void* window, Rect r) {
  if (!supported()) return fail(kNoModule);
  const auto g = native_files::generation();
  app.post_to_main([window, r, g] {
    if (native_files::generation() != g) return;  // the account left before the view could show
    bv_nvl_attach(window, r.x, r.y, r.w, r.h);
  });
  return {};
}

Result<> attach_server(util::AppHandle& app, void* window, const std::string& server_id,
                       const std::string& server_name, const std::string& context_token, Rect r) {
  if (!supported()) return fail(kNoServerModule);
  auto id = c_text(server_id);
  if (!id) return fail(id.error());
  auto name = c_text(server_name);
  if (!name) return fail(name.error());
  auto token = c_text(context_token);
  if (!token) return fail(token.error());
  const auto g = native_files::generation();
  app.post_to_main([window, r, g, id = *id, name = *name, token = *token] {
    if (native_files::generation() != g) return;
    bv_nvl_server_attach(window, r.x, r.y, r.w, r.h, id->c_str(), name->c_str(), token->c_str());
  });
  return {};
}

Result<> close_server(util::AppHandle& app, const std::string& server_id) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_server_close, kNoServerModule); !e) return e;
  auto id = c_text(server_id);
  if (!id) return fail(id.error());
  app.post_to_main([id = *id] { bv_nvl_server_close(id->c_str()); });
  return {};
}

Result<> owner(util::AppHandle& app, const std::string& owner_id, const std::string& store_path) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_owner); !e) return e;
  auto o = c_text(owner_id);
  if (!o) return fail(o.error());
  auto p = c_text(store_path);
  if (!p) return fail(p.error());
  app.post_to_main([o = *o, p = *p] { bv_nvl_owner(o->c_str(), p->c_str()); });
  return {};
}

Result<> layout(util::AppHandle& app, Rect r) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_layout); !e) return e;
  util::layout_trace("command", r.w);
  const std::uint64_t n = g_latest_layout.fetch_add(1) + 1;
  app.post_to_main([r, n] {
    if (g_latest_layout.load() != n) {  // a newer layout is queued behind this one
      util::layout_trace("skipped", r.w);
      return;
    }
    bv_nvl_layout(r.x, r.y, r.w, r.h);
    util::layout_trace("applied", r.w);
  });
  return {};
}

Result<> theme(util::AppHandle& app, const std::string& colors, bool dark, bool contrast) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_theme); !e) return e;
  auto c = c_text(colors);
  if (!c) return fail(c.error());
  app.post_to_main([c = *c, dark, contrast] { bv_nvl_theme(c->c_str(), dark, contrast); });
  return {};
}

Result<> detach(util::AppHandle& app) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_detach); !e) return e;
  app.post_to_main([] { bv_nvl_detach(); });
  return {};
}

Result<> reset(util::AppHandle& app) {
  if (!supported()) return {};
  if (auto e = linked(bv_nvl_reset); !e) return e;
  app.post_to_main([] { bv_nvl_reset(); });
  return {};
}

Task<Result<>> nvl_attach(util::AppHandle& app, sftp::FileHost& host, void* window, std::string store_path,
                          Rect r) {
  const auto g = native_files::generation();
  std::string user;
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id) co_return fail("sign in to continue");
    user = *s.user_id;
  }
  auto role = co_await host.user_role(user);
  if (!role) co_return fail("session account no longer exists");
  if (*role != "admin") co_return fail("administrator permission required");
  if (native_files::generation() != g) co_return fail("The file session ended.");
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id || *s.user_id != user) co_return fail("The file session ended.");
  }
  BV_CO_TRY_VOID(owner(app, user, store_path));
  co_return attach(app, window, r);
}

Task<Result<>> nvl_server_attach(util::AppHandle& app, sftp::FileHost& host, void* window,
                                 std::string server_id, std::string server_name, Rect r) {
  const auto g = native_files::generation();
  std::string user;
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id) co_return fail("sign in to continue");
    user = *s.user_id;
  }
  if (!co_await host.user_role(user)) co_return fail("session account no longer exists");
  BV_CO_TRY_VOID(co_await host.authorize(user, "sftp_open", server_id));
  if (native_files::generation() != g) co_return fail("The file session ended.");
  {
    auto s = co_await host.lock_signed_in();
    if (!s.user_id || *s.user_id != user) co_return fail("The file session ended.");
  }
  auto token = native_files::surface(server_id, user);
  co_return attach_server(app, window, server_id, server_name, token, r);
}

Task<Result<>> nvl_server_close(util::AppHandle& app, sftp::ConnCache& cache, std::string server_id) {
  native_files::close_surface(server_id);
  co_await sftp::sftp_close(cache, server_id);
  co_return close_server(app, server_id);
}

}  // namespace native_view
