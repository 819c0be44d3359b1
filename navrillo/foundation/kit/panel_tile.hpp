// The one tile the ribbon of live metrics, the tool entries and the sidebar rows are built from: an
// icon in a tinted box, a title with an optional reading on the same line, an optional subtitle, an
// optional trend line and fill bar, and the caller's accessory at the trailing end, on a glass
// surface. The icon-and-title area runs the primary action; the accessory keeps its own clicks.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/kit/paint.hpp"

namespace navrillo {

class PanelTile : public Hoverable<QWidget> {
  Q_OBJECT
 public:
  enum class Density { standard, compact };
  // bar(fraction) draws a fill bar along the bottom edge; none draws nothing there.
  struct Backdrop {
    std::optional<double> bar;
    static Backdrop none() { return {}; }
    static Backdrop fill(double fraction) { return {fraction}; }
    bool operator==(const Backdrop&) const = default;
  };
  struct Config {
    QString symbol;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QColor> tint;
    Density density = Density::standard;
    Backdrop backdrop;
    std::optional<QList<double>> trendLine;
    bool isActive = false;
    std::function<void()> primaryAction;
    std::optional<QString> accessoryActionName;
    std::function<void()> accessoryAction;
    std::optional<QString> value;
  };
  struct Metrics {
    double verticalInset, horizontalInset, spacing, iconBox, iconRadius, iconSize, cornerRadius;
    bool showsSubtitle;
  };
  static Metrics metrics(Density density);

  // The tile takes ownership of `accessory` and places it at its trailing end.
  explicit PanelTile(Config config, QWidget* accessory = nullptr, QWidget* parent = nullptr);
  const Config& config() const { return config_; }
  void setConfig(Config config);
  QWidget* accessory() const { return accessory_; }
  // The tile colour: the tint, else the palette's accent.
  QColor color() const;
  bool isButton() const { return bool(config_.primaryAction); }
  // What assistive technologies read: the title, and the subtitle after ", " when there is one.
  QString accessibilityLabel() const;

  struct Geometry {
    QRectF iconBox, title, activation, accessory;
    std::optional<QRectF> value, subtitle, trend, bar, barFill;
  };
  Geometry placement() const;
  // The outline over the tile: colour and width, none when the surface's own border is enough.
  std::optional<std::pair<QColor, double>> outline() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  // What the finished surface of the tile depends on: the glass, the icon box with its symbol and,
  // without a fill bar, the outline. A refresh that changes only the reading, the subtitle, the trend
  // or the bar draws that image again instead of the paths, gradients and clip under it.
  struct SurfaceKey {
    QSize size;
    qreal pixelRatio = 0;
    Palette palette;
    QColor tile;
    QString symbol;
    QRectF iconBox;
    Density density = Density::standard;
    bool tinted = false, active = false, pressed = false, rtl = false, outlined = false;
    bool operator==(const SurfaceKey&) const = default;
  };
  double mainRowHeight() const;
  bool showsSubtitle() const;
  bool showsTrend() const;
  void place();
  // The region a change from `before` (laid out as `was`) to the current config must draw again;
  // empty when nothing shown changed.
  QRegion changedRegion(const Config& before, const Geometry& was) const;
  using Outline = std::optional<std::pair<QColor, double>>;
  static Outline outlineOf(const Palette& palette, const QColor& tile, bool active);
  static void paintSurface(QPainter& p, const SurfaceKey& key, const Outline& line);
  // `text` cut to `width` at its tail, remembered for as long as the text, font and width stay.
  struct Elided {
    QString text, elided;
    QFont font;
    double width = -1;
  };
  static const QString& elided(Elided& cache, const QFont& font, const QString& text, double width);
  Config config_;
  QPointer<QWidget> accessory_;
  bool pressed_ = false;
  QImage surface_;
  SurfaceKey surfaceKey_;
  Elided title_, subtitle_;
  // The three labels as last laid out: a refresh draws the reading that changed and, beside it, the
  // labels whose edges reach into its region, mostly with the same texts.
  LaidOutLine titleLine_, valueLine_, subtitleLine_;
};

}  // namespace navrillo
