#pragma once
// How the web view is drawn. The page is a Qt Quick scene inside the widget window: with a GPU, its
// frames and the window are composed through OpenGL. Where OpenGL is a software rasterizer (no GPU:
// a virtual machine, a remote X display, Xvfb), that composition redraws the whole window on the
// processor for every frame the page sends, and the main thread waits for it; during a window resize
// the page's frames come one after the other and the window answers nothing else meanwhile (the
// bridge, the native view's placement). There the software scene graph draws the page's frames
// straight into the window instead.
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// True for the names OpenGL gives its software rasterizers (GL_RENDERER), in any case.
bool is_software_renderer(std::string_view gl_renderer);

// Whether to draw with the software scene graph: when the user chose no backend of their own and
// OpenGL is missing (no renderer) or a software rasterizer.
bool wants_software_scene_graph(const std::optional<std::string>& gl_renderer, bool user_chose_backend);

// Applies that choice for this process. Call after the application object exists and before the
// first web view. Returns the renderer's name when it chose software ("none" without OpenGL),
// nothing otherwise. Probing OpenGL (a context made current, its driver loaded) costs several ms
// on the way to the first screen, so the answer is kept for the login session in the runtime folder
// (XDG_RUNTIME_DIR, emptied at logout) and later starts with the same display and driver settings
// read it from there.
std::optional<std::string> choose_scene_graph();

// What a probe's answer holds for: the platform, the display and the settings that pick an OpenGL
// driver, read from the environment.
std::string renderer_cache_key(std::string_view platform);

// A probe's answer as kept: the renderer's name, or nothing when no OpenGL context could be made.
struct ProbedRenderer {
  std::optional<std::string> renderer;
};
// The answer kept in `path`, when it was probed under `key`; nothing for a missing, unreadable or
// foreign file.
std::optional<ProbedRenderer> read_probed_renderer(const std::string& path, std::string_view key);
// Keeps the answer (replacing the file whole, so a reader never sees half of it); false when it
// cannot be written.
bool write_probed_renderer(const std::string& path, std::string_view key, const ProbedRenderer& probed);

}  // namespace framework
