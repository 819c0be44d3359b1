#include "inspectors/peek_layer.hpp"

#include <QEvent>
#include <QPainter>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {
namespace {

// The panels' shadows, beside the layer and just beneath it: they spread past the panels' edges,
// where the layer lets the pointer through, so they are drawn where nothing takes the pointer.
class PeekShadows : public QWidget {
 public:
  PeekShadows(PeekLayer& layer, QWidget* parent) : QWidget(parent), layer_(layer) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double corner = environmentPalette(&layer_).cornerRadius;
    for (const PeekLayer::Shadow& s : layer_.shadows())
      paintSoftShadow(p, s.frame, corner, s.radius, s.yOffset, s.opacity);
  }

 private:
  PeekLayer& layer_;
};

}  // namespace

PeekLayer::PeekLayer(PeekController& controller, PeekEnvironment env,
                     std::function<void(const QString&)> onNavigate, QWidget* parent)
    : QWidget(parent), controller_(&controller), env_(std::move(env)), onNavigate_(std::move(onNavigate)) {
  shadows_ = new PeekShadows(*this, parent);
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  shadows_->setGeometry(geometry());
  connect(&controller, &PeekController::changed, this, &PeekLayer::sync);
  raiseAbove();
  sync();
}

PeekLayer::~PeekLayer() {
  delete shadows_.data();
}

void PeekLayer::setVisible(bool visible) {
  QWidget::setVisible(visible);
  if (shadows_) shadows_->setVisible(visible);
}

void PeekLayer::navigate(const QString& url) const {
  if (onNavigate_) onNavigate_(url);
}

QList<PeekPanelView*> PeekLayer::panelViews() const {
  QList<PeekPanelView*> out;
  if (!controller_) return out;
  for (const PeekController::Panel& p : controller_->panels())
    if (PeekPanelView* v = views_.value(p.id)) out.append(v);
  return out;
}

PeekPanelView* PeekLayer::panelView(const QUuid& id) const {
  return views_.value(id);
}

QRectF PeekLayer::frameOf(const PeekController::Panel& panel) const {
  const double x = layoutDirection() == Qt::RightToLeft ? width() - panel.origin.x() - panel.size.width()
                                                        : panel.origin.x();
  return QRectF(QPointF(x, panel.origin.y()), panel.size);
}

QList<PeekLayer::Shadow> PeekLayer::shadows() const {
  QList<Shadow> out;
  if (!controller_ || !isVisible()) return out;
  // No glass, no shadow: the flat looks draw the panels on the page.
  const bool glass = environmentPalette(this).usesGlassEffect;
  for (const PeekController::Panel& p : controller_->panels()) {
    const bool front = controller_->frontID() == p.id;
    out.append(
        Shadow{frameOf(p), glass ? (front ? 0.34 : 0.18) : 0.0, front ? 18.0 : 10.0, front ? 8.0 : 4.0});
  }
  return out;
}

void PeekLayer::setDragRunner(PeekRowList::DragRunner runner) {
  dragRunner_ = std::move(runner);
  for (PeekPanelView* v : views_) v->rows()->setDragRunner(dragRunner_);
}

void PeekLayer::raiseAbove() {
  if (shadows_) shadows_->raise();
  raise();
}

void PeekLayer::sync() {
  if (!controller_) return;
  const QList<PeekController::Panel>& panels = controller_->panels();
  QSet<QUuid> open;
  for (const PeekController::Panel& p : panels) open.insert(p.id);
  for (auto it = views_.begin(); it != views_.end();) {
    if (open.contains(it.key())) {
      ++it;
      continue;
    }
    // Later: the panel may be closing from inside one of its own handlers.
    it.value()->hide();
    it.value()->deleteLater();
    it = views_.erase(it);
  }
  QRegion region;
  for (const PeekController::Panel& p : panels) {
    PeekPanelView*& view = views_[p.id];
    if (!view) {
      view = new PeekPanelView(*this, p.id, this);
      view->show();
    } else {
      view->sync();
    }
    // In the controller's order: the front panel last, on top.
    view->raise();
    region += view->geometry();
  }
  // Only the panels take the pointer; with none, nothing of the layer does.
  setAttribute(Qt::WA_TransparentForMouseEvents, panels.isEmpty());
  // With no panel the layer and its shadows cover nothing (a region outside them): the pane's list
  // under them then repaints alone.
  const QRegion nothing(-1, -1, 1, 1);
  setMask(region.isEmpty() ? nothing : region);
  if (shadows_) {
    if (region.isEmpty())
      shadows_->setMask(nothing);
    else
      shadows_->clearMask();
    shadows_->update();
  }
}

bool PeekLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    if (shadows_) shadows_->setGeometry(geometry());
    sync();
  }
  return QWidget::eventFilter(watched, event);
}

void PeekLayer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Origins are read from the leading edge: a change of direction moves every panel.
  if (event->type() == QEvent::LayoutDirectionChange) sync();
  if (shadows_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
    shadows_->update();
}

}  // namespace navrillo
