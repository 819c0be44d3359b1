#include "graphics.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The names real drivers give GL_RENDERER: the software rasterizers among them are found in any
// case, and a GPU driver built on LLVM (radeonsi) is not taken for llvmpipe.
TEST(SceneGraph, SoftwareOnlyWhereOpenGLIsMissingOrASoftwareRasterizer) {
  struct Case {
    std::optional<std::string> renderer;
    bool user_chose;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false, true},
      {"LLVMPIPE (LLVM 12.0.0, 128 bits)", false, true},
      {"softpipe", false, true},
      {"Mesa DRI swrast", false, true},
      {"SwiftShader Device (Subzero) (0x0000C0DE)", false, true},
      {"Software Rasterizer", false, true},
      {"GDI Generic", false, true},
      {std::nullopt, false, true},  // no OpenGL at all
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false, false},
      {"AMD Radeon RX 6800 (navi21, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", false, false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", false, false},
      {"virgl (Mesa 22.3.6)", false, false},
      {"", false, false},  // a context that names no renderer is taken as it is
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true, false},  // QT_QUICK_BACKEND or QSG_RHI_BACKEND set
      {std::nullopt, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(framework::wants_software_scene_graph(c.renderer, c.user_chose), c.software)
        << c.renderer.value_or("(none)") << (c.user_chose ? ", chosen by the user" : "");
}

}  // namespace
