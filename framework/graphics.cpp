#include "graphics.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <array>
#include <cctype>

namespace framework {
namespace {

// The renderer of the default OpenGL context, or nothing when none can be made current.
std::optional<std::string> gl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::string renderer = name ? name : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Mesa's llvmpipe, softpipe and swrast, Google's SwiftShader, and the generic names of others.
  static constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "swiftshader", "software rasterizer", "gdi generic"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool wants_software_scene_graph(const std::optional<std::string>& gl_renderer, bool user_chose_backend) {
  if (user_chose_backend) return false;
  return !gl_renderer || is_software_renderer(*gl_renderer);
}

std::optional<std::string> choose_scene_graph() {
  const bool user_chose =
      qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
  if (user_chose) return std::nullopt;
  const auto renderer = gl_renderer();
  if (!wants_software_scene_graph(renderer, false)) return std::nullopt;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return renderer.value_or("none");
}

}  // namespace framework
