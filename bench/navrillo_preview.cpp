// The preview pane offscreen: a 24-megapixel JPEG photograph from being selected to its picture
// drawn on screen (the decode off the main thread at the size the pane shows it, then the paint),
// beside ImageMagick's `convert -resize` of the same file to that size, in one run. The selection
// moves between two copies of the photograph, as it does between two files of a folder.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>

#include "foundation/kit/environment.hpp"
#include "foundation/localization.hpp"
#include "foundation/user_defaults.hpp"
#include "inspectors/preview_pane.hpp"
#include "offscreen_main.hpp"

namespace {

using namespace navrillo;

// Two copies of a 6000 × 4000 photograph-like JPEG (gradients, shapes and grain, quality 90).
struct Photo {
  QTemporaryDir dir;
  QString a, b;
  Photo() {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 6000, 4000);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(230, 180, 120));
    p.fillRect(image.rect(), sky);
    QRandomGenerator random(7);
    for (int i = 0; i < 400; ++i) {
      p.setBrush(QColor::fromRgb(random.generate() | 0xff000000));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(random.bounded(6000), random.bounded(4000)), random.bounded(40, 400),
                    random.bounded(40, 400));
    }
    p.end();
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const int grain = int(random.bounded(24)) - 12;
        const QRgb c = row[x];
        row[x] = qRgb(std::clamp(qRed(c) + grain, 0, 255), std::clamp(qGreen(c) + grain, 0, 255),
                      std::clamp(qBlue(c) + grain, 0, 255));
      }
    }
    a = dir.filePath("a.jpg");
    b = dir.filePath("b.jpg");
    image.save(a, "JPEG", 90);
    image.save(b, "JPEG", 90);
  }
};

Photo& photo() {
  static Photo p;
  return p;
}

struct Pane {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  PreviewPane pane{texts, [] {}};
  Pane() {
    setEnvironmentPalette(&pane, Palette::light());
    pane.resize(420, 360);
    pane.show();
  }
};

// The preview's picture size for the pane above: what `convert` is asked to produce.
QSize previewSize(Pane& pane) {
  pane.pane.setItem(FileSystemService::makeItem(photo().a));
  while (!pane.pane.imagePreview() || pane.pane.imagePreview()->state() != ImagePreview::State::shown)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return pane.pane.imagePreview()->image().size();
}

void PreviewSelectToPicture(benchmark::State& state) {
  Pane pane;
  previewSize(pane);
  bool second = true;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    pane.pane.setItem(FileSystemService::makeItem(second ? photo().b : photo().a));
    second = !second;
    ImagePreview* image = pane.pane.imagePreview();
    while (image->state() != ImagePreview::State::shown)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    pane.pane.repaint();
    image->scrollArea()->widget()->repaint();
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(PreviewSelectToPicture)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void ConvertResize(benchmark::State& state) {
  Pane pane;
  const QSize size = previewSize(pane);
  const QString geometry = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QProcess convert;
    convert.start(QStringLiteral("convert"),
                  {photo().a, QStringLiteral("-resize"), geometry, QStringLiteral("ppm:/dev/null")});
    if (!convert.waitForFinished(60000) || convert.exitCode() != 0) {
      state.SkipWithError("convert failed");
      break;
    }
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
  }
  state.SetLabel(geometry.toStdString());
}
BENCHMARK(ConvertResize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
