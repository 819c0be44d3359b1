// Drawing the sticker layer of one folder that holds 100 stickers, offscreen at twice the layout
// scale over a 1200 by 800 pane: one full paint, the work of a pane's first showing of that folder
// or of a resize. The report sets it beside one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "foundation/clock.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/localization.hpp"
#include "foundation/user_defaults.hpp"
#include "inspectors/folder_sticker_layer.hpp"

namespace {

void HundredStickers(benchmark::State& state) {
  QTemporaryDir dir;
  navrillo::UserDefaults store(dir.filePath("defaults.json"));
  navrillo::Defaults defaults(store);
  navrillo::LocalizationManager texts(defaults, navrillo::AppLanguage::en);
  navrillo::ManualClock clock;  // nothing is saved while drawing
  navrillo::FolderNotesStore notes(dir.filePath("folder-notes.json"), clock);
  const QString folder = dir.filePath("work");
  QDir().mkpath(folder);
  for (int i = 0; i < 100; ++i) {
    const QUuid id = notes.add(folder, true, QPointF((i % 10) / 10.0 + 0.05, (i / 10) / 10.0 + 0.05)).id;
    notes.update(
        id, QStringLiteral("Sticker %1: call the supplier about the March invoices before Friday").arg(i));
  }
  QWidget host;
  host.resize(1200, 800);
  navrillo::setEnvironmentPalette(&host, navrillo::Palette::light());
  auto* layer = new navrillo::FolderStickerLayer(folder, notes, texts, &host);
  layer->setGeometry(host.rect());
  QImage image(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    image.fill(Qt::transparent);
    layer->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["stickers"] = double(layer->placement().stickers.size());
}
BENCHMARK(HundredStickers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
