/*
 * Hover bubbles and right-click actions are attached to widgets through child objects and event
 * filters, so the widgets need no code of their own. A Tooltip watches its widget being entered,
 * left or hidden, waits on its clock, then hands its token, text and palette to the shared
 * TooltipPresenter. The presenter fills one reused bubble, measures it and places it, in that
 * order, because the size depends on the content and the position on the size. Right clicks take a
 * separate path: one application filter climbs from the widget that gets the event to the nearest
 * one holding a RightClickCatcher.
 */
#include "foundation/kit/tooltip.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QScreen>
#include <QTextLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
constexpr double kMaxTextWidth = 260, kPadX = 7, kPadY = 4, kOuter = 6, kRadius = 6, kTextSize = 10.5;
constexpr int kGap = 14, kScreenMargin = 4;
}  // namespace

QPoint bubbleOrigin(TooltipEdge edge, QSize size, QPoint p, const QList<ScreenArea>& screens,
                    std::optional<ScreenArea> fallback) {
  const int w = size.width(), h = size.height();
  QPoint o;
  switch (edge) {
    case TooltipEdge::top:
      // A 100 by 30 bubble for a pointer at (500, 400) starts at (450, 356): half its width to the
      // left, and its height plus the 14-unit gap up.
      o = {p.x() - w / 2, p.y() - h - kGap};
      break;
    case TooltipEdge::bottom:
      o = {p.x() - w / 2, p.y() + kGap};
      break;
    case TooltipEdge::leading:
      o = {p.x() - w - kGap, p.y() - h / 2};
      break;
    case TooltipEdge::trailing:
      o = {p.x() + kGap, p.y() - h / 2};
      break;
  }
  std::optional<QRect> visible;
  for (const ScreenArea& s : screens)
    if (s.frame.contains(p)) {
      visible = s.visible;
      break;
    }
  // The pointer may lie on none of the screens listed; with no fallback either, the origin is
  // returned unclamped.
  if (!visible && fallback) visible = fallback->visible;
  if (!visible) return o;
  // QRect's right() is the last pixel inside; the edge the bubble must stay off is one past it.
  const int maxX = visible->x() + visible->width(), maxY = visible->y() + visible->height();
  // With a visible area from 0 to 1920, a 100-wide bubble below a pointer at x 1910 would start at
  // 1860 and is pulled back to 1816. The upper bound is applied last, so a bubble too wide for the
  // screen keeps its right edge inside and overflows on the left. std::clamp would not do here,
  // since it requires the low bound not to exceed the high one.
  o.setX(std::min(maxX - w - kScreenMargin, std::max(o.x(), visible->x() + kScreenMargin)));
  o.setY(std::min(maxY - h - kScreenMargin, std::max(o.y(), visible->y() + kScreenMargin)));
  return o;
}

TooltipBubble::TooltipBubble(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TooltipBubble::setContent(const QString& text, const Palette& palette) {
  text_ = text;
  palette_ = palette;
  updateGeometry();
  update();
}

QStringList TooltipBubble::lines() const {
  const QFont font = kitFont(kTextSize);
  QTextLayout layout(text_, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList out;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before the line's length is read, and it also decides where the next
    // line starts.
    line.setLineWidth(kMaxTextWidth);
    if (out.size() == 1) {
      // The second line takes the rest, cut at its tail when it runs past the width.
      out.append(QFontMetricsF(font).elidedText(text_.mid(line.textStart()).simplified(), Qt::ElideRight,
                                                kMaxTextWidth));
      break;
    }
    // Trimming drops the space at which the line was wrapped, so it adds nothing to the measured
    // width.
    out.append(text_.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return out;
}

QSize TooltipBubble::sizeHint() const {
  const QFontMetricsF fm(kitFont(kTextSize));
  double textW = 0;
  const QStringList shown = lines();
  // Widths are rounded up so that a fraction of a unit cannot cut the text. A longest line of
  // 120.3 gives 121, and with padding and margin on both sides the bubble is 147 wide.
  for (const QString& l : shown) textW = std::max(textW, std::ceil(fm.horizontalAdvance(l)));
  textW = std::min(textW, kMaxTextWidth);
  // At least one line's height is kept even when there are no lines.
  const double textH = std::ceil(fm.lineSpacing() * double(std::max<qsizetype>(1, shown.size())));
  return QSize(int(std::ceil(textW + 2 * kPadX + 2 * kOuter)),
               int(std::ceil(textH + 2 * kPadY + 2 * kOuter)));
}

QRectF TooltipBubble::cardRect() const {
  return QRectF(rect()).adjusted(kOuter, kOuter, -kOuter, -kOuter);
}

void TooltipBubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  // A soft shadow 2 units down: rings of falling opacity standing in for a 5-unit blur.
  p.setPen(Qt::NoPen);
  // The rings overlap, so five fills of 0.056 build up to about 0.25 near the card and thin out
  // outwards. The widest grows 4 units and sits 2 lower, so it ends exactly at the 6-unit margin
  // below the card; a larger shadow needs a larger kOuter.
  for (int i = 5; i >= 1; --i) {
    const double grow = i * 0.8;
    p.fillPath(roundedRect(card.translated(0, 2).adjusted(-grow, -grow, grow, grow), kRadius + grow),
               withOpacity(Qt::black, 0.28 / 5));
  }
  p.fillPath(roundedRect(card, kRadius), palette_.surfaceElevated);
  strokeInside(p, card, kRadius, palette_.border, palette_.cardStrokeWidth);
  const QFont font = kitFont(kTextSize);
  const QFontMetricsF fm(font);
  p.setFont(font);
  p.setPen(palette_.textPrimary);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  double y = card.top() + kPadY;
  for (const QString& l : lines()) {
    p.drawText(QRectF(card.left() + kPadX, y, card.width() - 2 * kPadX, fm.lineSpacing()),
               (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine, l);
    y += fm.lineSpacing();
  }
}

TooltipPresenter::TooltipPresenter() : pointer_([] { return QCursor::pos(); }) {}

TooltipPresenter& TooltipPresenter::shared() {
  static TooltipPresenter presenter;
  return presenter;
}

void TooltipPresenter::show(const QUuid& token, const QString& text, const Palette& palette,
                            TooltipEdge edge) {
  // Ownership moves before the content changes, so a later hide from the previous owner no longer
  // matches and leaves this bubble up.
  owner_ = token;
  if (!panel_) {
    // Created at the first show and kept for the process: later shows only replace its content.
    auto* panel = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint);
    // Without translucency the margin around the card would be painted as an opaque rectangle.
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setObjectName(QStringLiteral("navrillo.tooltip"));
    panel_ = panel;
    bubble_ = new TooltipBubble(panel);
  }
  bubble_->setContent(text, palette);
  const QSize size = bubble_->sizeHint();
  bubble_->setGeometry(QRect(QPoint(0, 0), size));
  panel_->resize(size);
  QList<ScreenArea> screens;
  for (const QScreen* s : QGuiApplication::screens()) screens.append({s->geometry(), s->availableGeometry()});
  std::optional<ScreenArea> primary;
  if (const QScreen* s = QGuiApplication::primaryScreen())
    primary = ScreenArea{s->geometry(), s->availableGeometry()};
  // An empty pointer source falls back to the real cursor.
  panel_->move(bubbleOrigin(edge, size, pointer_ ? pointer_() : QCursor::pos(), screens, primary));
  panel_->show();
}

void TooltipPresenter::hide(const QUuid& token) {
  // An empty owner matches no token, so hiding a second time does nothing.
  if (owner_ != token) return;
  owner_.reset();
  if (panel_) panel_->hide();
}

Tooltip::Tooltip(QWidget* view, const QString& text, TooltipEdge edge, Clock& clock)
    : QObject(view), view_(view), text_(text), edge_(edge), clock_(clock) {
  view->setAccessibleDescription(text);
  view->installEventFilter(this);
}

Tooltip::~Tooltip() {
  // A tooltip deleted while its bubble is up gets no further leave event, so the bubble has to
  // come down here.
  TooltipPresenter::shared().hide(token_);
}

void Tooltip::setText(const QString& text) {
  text_ = text;
  if (view_) view_->setAccessibleDescription(text);
}

bool Tooltip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    switch (event->type()) {
      case QEvent::Enter:
        hover(true);
        break;
      case QEvent::Leave:
        hover(false);
        break;
      case QEvent::Hide:
        // Clearing the flag also stops a wait still running, because its callback checks it before
        // showing.
        hovering_ = false;
        TooltipPresenter::shared().hide(token_);
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void Tooltip::hover(bool inside) {
  hovering_ = inside;
  // Entering at 0 ms, leaving and entering again at 200 ms makes the count 2. The first wait ends
  // at 380 ms holding 1 and shows nothing; the second shows the bubble at 580 ms.
  const quint64 entry = inside ? ++entered_ : entered_;
  if (inside && !text_.isEmpty()) {
    clock_.after(delayMs, this, [this, entry] {
      // Text, edge and palette are read when the wait ends, so changes made during it are used.
      if (hovering_ && entry == entered_ && view_ && view_->isVisible())
        TooltipPresenter::shared().show(token_, text_, environmentPalette(view_), edge_);
    });
    return;
  }
  TooltipPresenter::shared().hide(token_);
}

Tooltip* tooltip(QWidget* view, const QString& text, TooltipEdge edge, Clock& clock) {
  // Only direct children are searched, so a tooltip on a nested widget is not mistaken for this
  // one. An existing tooltip keeps the clock it was created with.
  if (auto* existing = view->findChild<Tooltip*>(QString(), Qt::FindDirectChildrenOnly)) {
    existing->setText(text);
    existing->setEdge(edge);
    return existing;
  }
  return new Tooltip(view, text, edge, clock);
}

namespace {
// One application-wide filter: a right press goes first to the innermost widget under the pointer,
// so walking up from there finds the innermost catcher.
class RightClickRouter : public QObject {
 public:
  static void ensureInstalled() {
    static QPointer<RightClickRouter> router;
    // The pointer clears itself when the application object is destroyed, so a later application
    // gets a new router. With no application yet, nothing is installed and the next catcher tries
    // again.
    if (!router && qApp) {
      router = new RightClickRouter(qApp);
      qApp->installEventFilter(router);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application filter sees the events of all kinds of objects, and the cast and the climb
    // below need a widget.
    if (!watched->isWidgetType()) return false;
    const QEvent::Type type = event->type();
    const bool mouse = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                       type == QEvent::MouseButtonDblClick;
    if (mouse && static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
    // A context menu asked for from the keyboard passes through; only one caused by the mouse
    // belongs to a right click.
    if (!mouse && !(type == QEvent::ContextMenu &&
                    static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse))
      return false;
    RightClickCatcher* catcher = nullptr;
    for (const QWidget* w = static_cast<QWidget*>(watched); w && !catcher; w = w->parentWidget())
      catcher = RightClickCatcher::of(w);
    if (!catcher) return false;
    // One right click can bring a press, a release and a context menu event. Only the press runs
    // the action, while the others are swallowed, so it runs once. The second press of a fast pair
    // arrives as a double click and must count too.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) catcher->run();
    return true;
  }

 private:
  using QObject::QObject;
};
}  // namespace

RightClickCatcher::RightClickCatcher(QWidget* view, std::function<void()> action)
    : QObject(view), action_(std::move(action)) {
  setObjectName(QStringLiteral("navrillo.rightClick"));
  RightClickRouter::ensureInstalled();
}

RightClickCatcher* RightClickCatcher::of(const QWidget* view) {
  return view->findChild<RightClickCatcher*>(QString(), Qt::FindDirectChildrenOnly);
}

RightClickCatcher* onRightClick(QWidget* view, std::function<void()> action) {
  // Replacing the action of an existing catcher keeps one catcher per widget, so of() has no
  // second one to choose from.
  if (auto* existing = RightClickCatcher::of(view)) {
    existing->setAction(std::move(action));
    return existing;
  }
  return new RightClickCatcher(view, std::move(action));
}

}  // namespace navrillo
