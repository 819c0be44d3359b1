#include "windows/app_logo_view.hpp"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

AppLogoView::AppLogoView(double size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(int(std::ceil(size)), int(std::ceil(size)));
  applyShadow();
}

AppLogoView::Shadow AppLogoView::shadow() const {
  const bool glass = environmentPalette(this).usesGlassEffect;
  return {glass ? 0.18 : 0.3, 0.05 * size_, 0.02 * size_};
}

void AppLogoView::applyShadow() {
  const Shadow s = shadow();
  auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
  if (!effect) {
    effect = new QGraphicsDropShadowEffect(this);
    setGraphicsEffect(effect);
  }
  // Qt's blur radius is the whole spread; the shadow's radius reaches that far on each side.
  effect->setBlurRadius(2 * s.blur);
  effect->setOffset(0, s.offsetY);
  effect->setColor(QColor(0, 0, 0, int(std::lround(255 * s.opacity))));
}

void AppLogoView::paintEvent(QPaintEvent*) {
  // The palette travels down as a property and only repaints the view: this is where a palette
  // with another glass setting shows (the effect ignores values it already has).
  applyShadow();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, size_, size_);
  const QIcon icon = QGuiApplication::windowIcon();
  if (!icon.isNull()) {
    const int px = int(std::ceil(size_ * devicePixelRatioF()));
    const QPixmap pixmap = icon.pixmap(QSize(px, px));
    p.drawPixmap(box, pixmap, QRectF(pixmap.rect()));
    return;
  }
  const Palette palette = environmentPalette(this);
  p.fillPath(
      roundedRect(box.adjusted(size_ * 0.06, size_ * 0.06, -size_ * 0.06, -size_ * 0.06), size_ * 0.22),
      palette.accent);
  paintSymbol(p, QStringLiteral("rectangle.split.2x1"), box, size_ * 0.42, palette.textOnAccent);
}

}  // namespace navrillo
