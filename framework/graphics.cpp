#include "graphics.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSaveFile>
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

// The file's first line names its format: a file of another kind, or of a later format, is not read.
constexpr std::string_view kProbedHeader = "brevane-opengl-renderer 1";

}  // namespace

std::string renderer_cache_key(std::string_view platform) {
  std::string key = "platform=" + std::string(platform);
  // The display opened, and what Qt, libglvnd and Mesa read to choose the driver behind it.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QT_XCB_GL_INTEGRATION",
                           "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "QT_OPENGL", "LIBGL_ALWAYS_SOFTWARE",
                           "GALLIUM_DRIVER", "MESA_LOADER_DRIVER_OVERRIDE", "__GLX_VENDOR_LIBRARY_NAME",
                           "__EGL_VENDOR_LIBRARY_FILENAMES", "DRI_PRIME"}) {
    key += ';';
    key += name;
    if (qEnvironmentVariableIsSet(name)) key += '=' + qEnvironmentVariable(name).toStdString();
  }
  return key;
}

std::optional<ProbedRenderer> read_probed_renderer(const std::string& path, std::string_view key) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Three lines: the format, the key, then "none" or "renderer=" and the name.
  const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
  if (lines.size() != 4 || !lines[3].isEmpty() || lines[0].toStdString() != kProbedHeader ||
      lines[1].toStdString() != key)
    return std::nullopt;
  const std::string answer = lines[2].toStdString();
  if (answer == "none") return ProbedRenderer{};
  constexpr std::string_view kRenderer = "renderer=";
  if (!answer.starts_with(kRenderer)) return std::nullopt;
  return ProbedRenderer{answer.substr(kRenderer.size())};
}

bool write_probed_renderer(const std::string& path, std::string_view key, const ProbedRenderer& probed) {
  // A key or a name over several lines could not be read back as written.
  const auto one_line = [](std::string_view s) { return s.find('\n') == std::string_view::npos; };
  if (!one_line(key) || (probed.renderer && !one_line(*probed.renderer))) return false;
  std::string text(kProbedHeader);
  text += '\n';
  text += key;
  text += '\n';
  text += probed.renderer ? "renderer=" + *probed.renderer : std::string("none");
  text += '\n';
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(text.data(), static_cast<qint64>(text.size()));
  return file.commit();
}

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
  // Only a runtime folder of the login session keeps the answer: without one every start probes.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const std::string path = runtime.isEmpty()
                               ? std::string()
                               : (runtime + QStringLiteral("/brevane-opengl-renderer")).toStdString();
  const std::string key = renderer_cache_key(QGuiApplication::platformName().toStdString());
  std::optional<ProbedRenderer> probed;
  if (!path.empty()) probed = read_probed_renderer(path, key);
  if (!probed) {
    probed = ProbedRenderer{gl_renderer()};
    if (!path.empty()) write_probed_renderer(path, key, *probed);
  }
  const std::optional<std::string>& renderer = probed->renderer;
  if (!wants_software_scene_graph(renderer, false)) return std::nullopt;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return renderer.value_or("none");
}

}  // namespace framework
