#include "graphics.hpp"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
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

// The answer kept for the session is read back as written, and only for the key it was probed
// under: a start on another display or with another driver setting probes again, and a file that
// is foreign, cut short or of another format is never taken for an answer.
TEST(SceneGraph, AProbedRendererIsReadBackOnlyForItsOwnKey) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath(QStringLiteral("probed")).toStdString();
  const std::string key = "platform=xcb;DISPLAY=:1";
  using framework::ProbedRenderer;

  for (const ProbedRenderer& probed : {ProbedRenderer{"llvmpipe (LLVM 15.0.6, 256 bits)"}, ProbedRenderer{},
                                       ProbedRenderer{""}, ProbedRenderer{"none"}}) {
    ASSERT_TRUE(framework::write_probed_renderer(path, key, probed));
    const auto read = framework::read_probed_renderer(path, key);
    ASSERT_TRUE(read) << probed.renderer.value_or("(no OpenGL)");
    EXPECT_EQ(read->renderer, probed.renderer) << probed.renderer.value_or("(no OpenGL)");
    EXPECT_FALSE(framework::read_probed_renderer(path, "platform=xcb;DISPLAY=:2"));
    EXPECT_FALSE(framework::read_probed_renderer(path, "platform=xcb"));
  }

  struct Stored {
    const char* what;
    QByteArray text;
  } foreign[] = {
      {"empty", ""},
      {"another format", "brevane-opengl-renderer 2\nplatform=xcb;DISPLAY=:1\nrenderer=llvmpipe\n"},
      {"cut short after the key", "brevane-opengl-renderer 1\nplatform=xcb;DISPLAY=:1\n"},
      {"cut short in the answer", "brevane-opengl-renderer 1\nplatform=xcb;DISPLAY=:1\nrender"},
      {"an unknown answer", "brevane-opengl-renderer 1\nplatform=xcb;DISPLAY=:1\nsoftware\n"},
      {"lines after the answer", "brevane-opengl-renderer 1\nplatform=xcb;DISPLAY=:1\nnone\nnone\n"},
      {"no header", "platform=xcb;DISPLAY=:1\nnone\n"},
  };
  for (const Stored& s : foreign) {
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(s.text);
    file.close();
    EXPECT_FALSE(framework::read_probed_renderer(path, key)) << s.what;
  }
  EXPECT_FALSE(framework::read_probed_renderer(dir.filePath(QStringLiteral("missing")).toStdString(), key));

  // What could not be read back as written is not written.
  EXPECT_FALSE(framework::write_probed_renderer(path, key, ProbedRenderer{"two\nlines"}));
  EXPECT_FALSE(framework::write_probed_renderer(path, "platform=xcb\nDISPLAY=:1", ProbedRenderer{}));
  EXPECT_FALSE(framework::write_probed_renderer(dir.filePath(QStringLiteral("no/such/folder")).toStdString(),
                                                key, ProbedRenderer{}));
}

// The key follows the display and the settings that choose the driver, so the answer of one
// display is never applied to another.
TEST(SceneGraph, TheProbesKeyFollowsTheDisplayAndTheDriverSettings) {
  const QByteArray display = qgetenv("DISPLAY"), software = qgetenv("LIBGL_ALWAYS_SOFTWARE");
  const bool had_display = qEnvironmentVariableIsSet("DISPLAY"),
             had_software = qEnvironmentVariableIsSet("LIBGL_ALWAYS_SOFTWARE");
  qputenv("DISPLAY", ":7");
  qunsetenv("LIBGL_ALWAYS_SOFTWARE");
  const std::string base = framework::renderer_cache_key("xcb");
  EXPECT_EQ(framework::renderer_cache_key("xcb"), base);
  EXPECT_NE(framework::renderer_cache_key("wayland"), base);
  qputenv("DISPLAY", ":8");
  EXPECT_NE(framework::renderer_cache_key("xcb"), base);
  qputenv("DISPLAY", ":7");
  qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
  const std::string forced = framework::renderer_cache_key("xcb");
  EXPECT_NE(forced, base);
  qputenv("LIBGL_ALWAYS_SOFTWARE", "");  // set but empty is another setting than unset
  EXPECT_NE(framework::renderer_cache_key("xcb"), base);
  EXPECT_NE(framework::renderer_cache_key("xcb"), forced);
  had_display ? qputenv("DISPLAY", display) : qunsetenv("DISPLAY");
  had_software ? qputenv("LIBGL_ALWAYS_SOFTWARE", software) : qunsetenv("LIBGL_ALWAYS_SOFTWARE");
}

}  // namespace
