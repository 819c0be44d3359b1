// The window shell offscreen: drawing a sidebar that lists 50 pinned folders and 20 cloud mounts
// (every row's tile and controls, at twice the layout scale), and one step of dragging the sidebar's
// width handle with the sidebar laid out again at the new width, as the content layout does on each
// reported move.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <memory>

#include "cloud/accounts.hpp"
#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/localization.hpp"
#include "no_desktop.hpp"
#include "shell/handles.hpp"
#include "shell/sidebar_view.hpp"
#include "test_graph.hpp"

namespace {

using namespace navrillo;

using bench_support::NoDesktop;

// A sidebar over a temporary home with 50 pinned folders and 20 detected mounts.
struct Fixture {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  NoDesktop desktop;
  std::unique_ptr<AppState> app;
  std::unique_ptr<CloudAccountStore> cloud;
  test::TestGraph world{dir.path(), defaults, texts, desktop};
  std::unique_ptr<SidebarView> sidebar;

  Fixture() {
    QDir().mkpath(dir.filePath("home"));
    app = std::make_unique<AppState>(defaults, dir.filePath("home"), desktop);
    QList<QString> pins;
    for (int i = 0; i < 50; ++i) {
      pins.append(dir.filePath(QStringLiteral("pins/Folder %1").arg(i)));
      QDir().mkpath(pins.last());
    }
    app->pin(pins);
    QList<CloudMount> mounts;
    for (int i = 0; i < 20; ++i) {
      const QString path = dir.filePath(QStringLiteral("home/Dropbox-account%1").arg(i));
      QDir().mkpath(path);
      mounts.append({path, CloudProvider::dropbox, QStringLiteral("account%1").arg(i), path});
    }
    cloud = std::make_unique<CloudAccountStore>(dir.filePath("remotes.json"), [mounts] { return mounts; });
    SidebarView::Places places{[] { return QList<FileSystemService::Shortcut>{}; },
                               [] { return QList<FileSystemService::VolumeInfo>{}; }};
    sidebar = std::make_unique<SidebarView>(
        world.over(*app, [this](test::GraphParts& parts) { parts.cloud = cloud.get(); }), places);
    setEnvironmentPalette(sidebar.get(), Palette::dark());
    sidebar->resize(240, 900);
    sidebar->show();
    QApplication::processEvents();
  }
};

void SidebarDraw(benchmark::State& state) {
  Fixture f;
  QWidget* column = f.sidebar->favoritesBox()->parentWidget();
  QImage image(column->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    column->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["rows"] = double(f.sidebar->rowIds().size());
}
BENCHMARK(SidebarDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void ResizeDragStep(benchmark::State& state) {
  Fixture f;
  double width = 236;
  ResizeHandle handle({[&] { return width; },
                       [&](double v) {
                         width = v;
                         f.sidebar->resize(int(v), f.sidebar->height());
                       }},
                      150, 320, false);
  handle.resize(5, 900);
  auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, handle.mapToGlobal(at), Qt::LeftButton, held, {});
    QApplication::sendEvent(&handle, &e);
  };
  send(QEvent::MouseButtonPress, QPointF(2, 400), Qt::LeftButton);
  double x = 2;
  int direction = 1;
  for (auto _ : state) {
    x += 12 * direction;
    if (x > 80 || x < -80) direction = -direction;
    send(QEvent::MouseMove, QPointF(x, 400), Qt::LeftButton);
    // The layout the new width asks for, done now rather than at the next turn of the event loop.
    f.sidebar->layout()->activate();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  send(QEvent::MouseButtonRelease, QPointF(x, 400), Qt::NoButton);
}
BENCHMARK(ResizeDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  Motion::setReduced(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
