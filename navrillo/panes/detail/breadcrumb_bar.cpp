/*
 * Lays out a pane's path as a row of buttons with chevrons painted between them. placement() works
 * out the whole geometry from the pane; rebuild() makes the buttons from it, arrange() positions
 * them, and paintEvent() draws the chevrons from the same calculation, so the two stay aligned. A
 * change of directory rebuilds the buttons, while a scroll or a change of layout direction only
 * rearranges them.
 */
#include "panes/detail/breadcrumb_bar.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
constexpr double kCrumbPad = 2, kCrumbSpacing = 2, kCrumbButtonPadX = 6, kCrumbButtonPadY = 3,
                 kCrumbRadius = 5, kCrumbSeparatorSize = 9;
constexpr double kCrumbSeparatorWidth = kCrumbSeparatorSize * 1.2;

QFont crumbFont(bool last) {
  return kitFont(11.5, last ? QFont::DemiBold : QFont::Normal);
}
// Measured with the semibold font for all crumbs, so they share one height whichever is last.
double buttonHeightCrumb() {
  return std::ceil(QFontMetricsF(crumbFont(true)).height()) + 2 * kCrumbButtonPadY;
}
}  // namespace

class BreadcrumbBar::Button : public QAbstractButton {
 public:
  Button(const Crumb& crumb, QWidget* parent) : QAbstractButton(parent), last_(crumb.isLast) {
    setText(Formatters::shownName(crumb.name));
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box{QPointF(), QSizeF(size())};
    p.fillPath(roundedRect(box, kCrumbRadius), withOpacity(palette.surfaceHover, 0.6));
    p.setFont(crumbFont(last_));
    p.setPen(palette.textPrimary);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text());
  }

 private:
  bool last_;
};

BreadcrumbBar::BreadcrumbBar(PaneModel& pane, QWidget* parent) : ScrollStrip(parent), pane_(&pane) {
  connect(this, &ScrollStrip::scrolled, this, &BreadcrumbBar::arrange);
  connect(&pane, &PaneModel::directoryChanged, this, [this] {
    // rebuild() ends by setting the new content width, so scrolling to the end has to come after
    // it.
    rebuild();
    scrollToEnd();
  });
  rebuild();
}

BreadcrumbBar::Layout BreadcrumbBar::placement() const {
  Layout out;
  // pane_ turns null when the pane is destroyed; the strip then has no crumbs and zero width.
  if (!pane_) return out;
  const QList<PaneModel::Crumb> crumbs = pane_->breadcrumbs();
  const double h = buttonHeightCrumb();
  // Centres the row, but keeps its top at 0 when the strip is lower than a button.
  const double y = std::max(0.0, (height() - h) / 2);
  double x = kCrumbPad;
  for (qsizetype i = 0; i < crumbs.size(); ++i) {
    Crumb c;
    c.name = crumbs[i].name;
    c.url = crumbs[i].url;
    c.isLast = i == crumbs.size() - 1;
    if (i > 0) {
      c.separator = QRectF(x, y, kCrumbSeparatorWidth, h);
      x += kCrumbSeparatorWidth + kCrumbSpacing;
    }
    const double w =
        std::ceil(QFontMetricsF(crumbFont(c.isLast)).horizontalAdvance(c.name)) + 2 * kCrumbButtonPadX;
    c.button = QRectF(x, y, w, h);
    x += w + kCrumbSpacing;
    out.crumbs.append(c);
  }
  // The loop leaves a gap after the last button, which is swapped for the end padding. A single
  // button 40 wide moves x from 2 to 44, and 44 - 2 + 2 gives 44: the button and 2 on each side.
  out.contentWidth = crumbs.isEmpty() ? 2 * kCrumbPad : x - kCrumbSpacing + kCrumbPad;
  return out;
}

QAbstractButton* BreadcrumbBar::button(qsizetype index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

void BreadcrumbBar::rebuild() {
  // A click can lead here through navigate() and directoryChanged, while the clicked button is
  // still emitting. Deletion therefore waits for the event loop, and hiding removes the old
  // buttons from view at once.
  for (Button* b : buttons_) {
    b->hide();
    b->deleteLater();
  }
  buttons_.clear();
  const Layout l = placement();
  for (const Crumb& c : l.crumbs) {
    auto* b = new Button(c, this);
    // The last entry is the folder the pane shows: a click there would change nothing, so it is no
    // control (assistive technology reads it as unavailable); it still draws as the others do.
    b->setEnabled(!c.isLast);
    connect(b, &QAbstractButton::clicked, this, [this, url = c.url] {
      if (pane_) pane_->navigate(url);
    });
    // A child created after its parent became visible stays hidden until it is shown.
    b->show();
    buttons_.append(b);
  }
  arrange();
}

void BreadcrumbBar::arrange() {
  const Layout l = placement();
  setContentWidth(l.contentWidth);
  // Both bounds are needed: placement() reads the pane afresh, and its crumb count may differ from
  // the buttons made at the last rebuild.
  for (qsizetype i = 0; i < buttons_.size() && i < l.crumbs.size(); ++i)
    buttons_[i]->setGeometry(ScrollStrip::place(l.crumbs[i].button).toRect());
  update();
}

void BreadcrumbBar::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  for (const Crumb& c : placement().crumbs)
    if (c.separator)
      // The chevron points along the reading direction.
      paintSymbol(p, rtl ? QStringLiteral("chevron.compact.left") : QStringLiteral("chevron.compact.right"),
                  ScrollStrip::place(*c.separator), kCrumbSeparatorSize, palette.textTertiary);
}

void BreadcrumbBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LayoutDirectionChange) arrange();
  ScrollStrip::changeEvent(event);
}

}  // namespace navrillo
