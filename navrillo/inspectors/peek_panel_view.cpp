/*
 * Shows one panel of the layer's controller: a title bar with buttons over a folder's list, a
 * file's summary or a message. The view keeps the panel's id and looks its data up anew in each
 * method, while placement() turns that data and the view's size into the frames that painting, hit
 * testing, help texts and child widgets share. Mouse gestures run from press through move to
 * release and change the controller, not the view; the layer answers the controller's change
 * signal by calling sync(), which takes over the new frame. Drops are handed to the app state, and
 * the panel lists its folder again after a delay.
 */
#include "inspectors/peek_panel_view.hpp"

#include <QDropEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include "cloud/transfer_manager.hpp"
#include "foundation/defaults.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/native_path.hpp"
#include "inspectors/detail/note_editor.hpp"
#include "inspectors/peek_layer.hpp"

namespace navrillo {
namespace {

// A panel lists its folder again this long after a drop onto it, whether or not the transfer has
// finished by then.
constexpr int kRefreshAfterDropMs = 700;
constexpr double kSpinner = 16, kSummaryPadX = 10, kSummaryPadBottom = 8, kSummarySpacing = 8;

// The system font's digits are of one width already, as the count's must be.
QFont countFont() {
  return kitFont(PeekPanelView::kCountSize);
}

// The resize grip: over the panel's content (the list's scroll bar included), with the crosshair
// while the pointer is on it; its presses go to the panel, which resizes.
class GripView : public QWidget {
 public:
  // A child of the panel, so it goes with it and the reference stays valid for the grip's life.
  explicit GripView(PeekPanelView& panel) : QWidget(&panel), panel_(panel) { setCursor(Qt::CrossCursor); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (layoutDirection() == Qt::RightToLeft) {
      // The arrow points to the bottom-trailing corner, which is the left one here.
      p.translate(width(), 0);
      // With the shift above, x is drawn at width - x: in a view 20 wide, a point at 3 lands at
      // 17. Without the shift the symbol would fall left of the view.
      p.scale(-1, 1);
    }
    paintSymbol(p, QStringLiteral("arrow.down.right"), QRectF(rect()), PeekPanelView::kGripSymbol,
                environmentPalette(this).textTertiary);
  }
  void mousePressEvent(QMouseEvent* e) override { forward(e); }
  void mouseMoveEvent(QMouseEvent* e) override { forward(e); }
  void mouseReleaseEvent(QMouseEvent* e) override { forward(e); }

 private:
  // The panel finds the pressed part from the local position, so that is mapped into its
  // coordinates. The global position goes through unchanged, since the panel measures drags by it.
  void forward(QMouseEvent* e) {
    QMouseEvent mapped(e->type(), mapTo(&panel_, e->position()), e->scenePosition(), e->globalPosition(),
                       e->button(), e->buttons(), e->modifiers());
    // Sent synchronously, because the event lives on this stack frame.
    QCoreApplication::sendEvent(&panel_, &mapped);
  }
  PeekPanelView& panel_;
};

}  // namespace

using Panel = PeekController::Panel;

// sync() has to come last: it lays out the rows, both buttons and the grip, which must exist by
// then.
PeekPanelView::PeekPanelView(PeekLayer& layer, QUuid id, QWidget* parent)
    : QWidget(parent), layer_(layer), id_(id) {
  setMouseTracking(true);
  setAcceptDrops(true);
  const PeekEnvironment& env = layer.environment();
  model_ = new PeekItemModel(layer.controller(), id, this);
  QPointer<PeekPanelView> self(this);
  rows_ = new PeekRowList(
      *model_, env.drag,
      {[this](const FileItem& item) {
         // Looked up at the time of the call: the controller may have changed its panels since the
         // view was built. The new panel is opened with this one's origin and id.
         if (const Panel* p = panel()) layer_.controller().open(item, p->origin, id_, layer_.bounds());
       },
       [this](const FileItem& item) { openInspector(item); },
       [this](const FileItem& target, const QList<QString>& urls) { return rowDrop(target, urls); },
       [this](const QList<QString>& urls) { return panelDrop(urls); },
       [this](bool on) { setDropTargeted(on); }, [this] { layer_.controller().bringToFront(id_); }},
      this);
  // The layer hands a new runner to the views it has at that moment; a panel opened afterwards
  // picks it up here.
  if (layer.dragRunner()) rows_->setDragRunner(layer.dragRunner());
  quickLook_ = new QPushButton(this);
  open_ = new QPushButton(this);
  for (QPushButton* b : {quickLook_, open_}) {
    b->setFont(kitFont(11));
    b->setAttribute(Qt::WA_MacSmallSize);
  }
  connect(quickLook_, &QPushButton::clicked, this, [this] {
    if (const Panel* p = panel()) QuickLookController::shared().present({p->url});
  });
  // Opens the file in the active pane, and does nothing when there is none. The item is built from
  // the url and a display name; its other fields keep their defaults.
  connect(open_, &QPushButton::clicked, this, [this] {
    const Panel* p = panel();
    if (!p) return;
    FileItem file;
    file.url = p->url;
    file.name = NativePath::display(FileSystemService::lastComponent(p->url));
    AppState& app = layer_.environment().app;
    if (PaneModel* pane = app.activePane()) app.open(file, *pane);
  });
  auto* grip = new GripView(*this);
  // place() finds the grip by this name, so the two strings must stay equal.
  grip->setObjectName(QStringLiteral("peek.grip"));
  sync();
}

// Null once the controller no longer has the panel, which can happen while this view still waits
// for its deferred deletion. Callers check for null and should not hold the pointer across a call
// that changes the panels.
const Panel* PeekPanelView::panel() const {
  return layer_.controller().panel(id_);
}

// Works the whole layout out anew on each call and changes nothing, so painting and hit testing
// agree on where things are. For a panel that is gone it returns a default layout. Everything is
// computed left to right first and mirrored near the end.
PeekPanelView::Layout PeekPanelView::placement() const {
  Layout l;
  const Panel* p = panel();
  if (!p) return l;
  const LocalizationManager& t = layer_.environment().texts;
  const Palette palette = environmentPalette(this);
  const double w = width(), h = height();
  const QRectF frame(0, 0, w, h);
  const bool rtl = layoutDirection() == Qt::RightToLeft;

  // The title bar, laid out left to right and mirrored for right-to-left.
  const QFont titleFont = kitFont(kTitleSize, QFont::DemiBold);
  // The tallest of button, icon and title line sets the height, so a larger font makes the bar
  // grow instead of cutting the text.
  const double headerH =
      2 * kHeaderPadY + std::max({kButton, kHeaderIcon, QFontMetricsF(titleFont).height()});
  l.header = QRectF(0, 0, w, headerH);
  const double cy = headerH / 2;
  l.icon = QRectF(kHeaderPadX, cy - kHeaderIcon / 2, kHeaderIcon, kHeaderIcon);
  // Takes the right edge, not the left: the buttons are placed from the panel's right end inwards,
  // each one starting from the frame of the one before. Close therefore comes first and pin last.
  const auto button = [&](double right, const QString& symbol, const QString& help, const QColor& tint) {
    return Button{QRectF(right - kButton, cy - kButton / 2, kButton, kButton), symbol, help, tint};
  };
  l.close = button(w - kHeaderPadX, QStringLiteral("xmark"), t.t(QStringLiteral("common.close")),
                   palette.textSecondary);
  l.openInPane = button(l.close.frame.left() - kSpacing, QStringLiteral("arrow.up.forward.square"),
                        t.t(QStringLiteral("peek.openInPane")), palette.textSecondary);
  l.pin = p->isPinned ? button(l.openInPane.frame.left() - kSpacing, QStringLiteral("pin.fill"),
                               t.t(QStringLiteral("peek.unpin")), palette.accent)
                      : button(l.openInPane.frame.left() - kSpacing, QStringLiteral("pin"),
                               t.t(QStringLiteral("peek.pin")), palette.textSecondary);
  // The right limit for what stands before the buttons. The count moves it further left when
  // shown; while a folder loads, or for a file, the title gets that room.
  double trailing = l.pin.frame.left() - kSpacing;
  if (p->isDirectory && !p->isLoading) {
    l.countText = QString::number(p->items.size());
    const double cw = QFontMetricsF(countFont()).horizontalAdvance(l.countText) + 1;
    l.count = QRectF(trailing - cw, 0, cw, headerH);
    trailing = l.count->left() - kSpacing;
  }
  // A spacer of at least 4 stands between the name and what follows it.
  const double titleLeft = l.icon.right() + kSpacing, titleRight = trailing - 4 - kSpacing;
  l.titleText = NativePath::display(FileSystemService::lastComponent(p->url));
  // The title takes its text's width, up to the room left. In a very narrow panel titleRight can
  // fall below titleLeft; the inner max keeps the upper bound at 0, since std::clamp is undefined
  // when the upper bound is less than the lower.
  const double titleW = std::clamp(QFontMetricsF(titleFont).horizontalAdvance(l.titleText) + 1, 0.0,
                                   std::max(0.0, titleRight - titleLeft));
  l.title = QRectF(titleLeft, 0, titleW, headerH);
  l.divider = QRectF(0, headerH, w, 1);
  // Starts below the one-unit divider; a panel lower than its title bar gets a content height of
  // 0, not a negative one.
  l.content = QRectF(0, headerH + 1, w, std::max(0.0, h - headerH - 1));
  l.grip = QRectF(w - kGrip, h - kGrip, kGrip, kGrip);

  // The content, the first state that holds.
  const QRectF c = l.content;
  // Centres symbol and text as one block: a block 60 high in a content area 200 high starts 70
  // below its top. Called below only for the states that show a message.
  const auto message = [&](const QString& symbol, const QString& key) {
    const double textH = QFontMetricsF(kitFont(kMessageSize)).height();
    const double symbolH = kMessageSymbol * 1.2;
    const double top = c.top() + (c.height() - (symbolH + kSpacing + textH)) / 2;
    return Message{symbol, t.t(key), QRectF(c.center().x() - symbolH / 2, top, symbolH, symbolH),
                   QRectF(c.left() + 8, top + symbolH + kSpacing, std::max(0.0, c.width() - 16), textH)};
  };
  // The order matters. Loading hides the result of an earlier attempt, and a failure is tested
  // before the item count, so a folder that could not be read is not reported as empty.
  if (p->isLoading) {
    l.shows = Content::loading;
    l.spinner = QRectF(c.center().x() - kSpinner / 2, c.center().y() - kSpinner / 2, kSpinner, kSpinner);
  } else if (p->loadFailed) {
    l.shows = Content::denied;
    l.message = message(QStringLiteral("lock.fill"), QStringLiteral("pane.denied"));
  } else if (!p->isDirectory) {
    l.shows = Content::summary;
    Summary s;
    double y = c.top() + 10;
    s.icon = QRectF(c.center().x() - kSummaryIcon / 2, y, kSummaryIcon, kSummaryIcon);
    y += kSummaryIcon + kSummarySpacing;
    const PeekEnvironment& env = layer_.environment();
    // An empty home in the environment means the user's own; it is the folder the path below is
    // abbreviated against.
    const QString home = env.home.isEmpty() ? UserPaths::home() : env.home;
    const double valueX = kSummaryPadX + kLabelWidth + kSpacing;
    const double valueW = std::max(0.0, w - kSummaryPadX - valueX);
    const QFontMetricsF labelM(kitFont(kLabelSize)), valueM(kitFont(kValueSize));
    for (const auto& [key, value] :
         {std::pair{QStringLiteral("info.size"), Formatters::bytes(TransferManager::fileSize(p->url))},
          std::pair{QStringLiteral("info.path"), NativePath::display(UserPaths::abbreviated(
                                                     FileSystemService::parentOf(p->url), home))}}) {
      // A value wider than its column gets two lines and no more: with a column of 200, a text of
      // 150 gets one line, while texts of 260 and 450 both get two. paintEvent() shortens the last
      // one to fit.
      const double valueH = valueM.horizontalAdvance(value) > valueW ? 2 * valueM.height() : valueM.height();
      const double rowH = std::max(labelM.height(), valueH);
      s.rows.append({t.t(key), value, QRectF(kSummaryPadX, y, kLabelWidth, labelM.height()),
                     QRectF(valueX, y, valueW, valueH)});
      // The taller of label and value decides where the next row begins, so a path on two lines
      // pushes down what follows.
      y += rowH + kSummarySpacing;
    }
    const QSize ql = quickLook_->sizeHint(), op = open_->sizeHint();
    const double rowW = ql.width() + kSpacing + op.width();
    const double bx = (w - rowW) / 2;
    s.quickLook = QRectF(bx, y + 2, ql.width(), ql.height());
    s.open = QRectF(bx + ql.width() + kSpacing, y + 2, op.width(), op.height());
    l.summary = s;
  } else if (!p->items.isEmpty()) {
    l.shows = Content::list;
  } else {
    l.shows = Content::empty;
    l.message = message(QStringLiteral("tray"), QStringLiteral("pane.empty"));
  }
  // Header, divider and content span the full width, and spinner, messages and the summary's icon
  // are centred, so they look the same mirrored and are left out here.
  if (rtl) {
    for (QRectF* r : {&l.icon, &l.title, &l.pin.frame, &l.openInPane.frame, &l.close.frame, &l.grip})
      *r = mirrored(*r, frame, true);
    if (l.count) l.count = mirrored(*l.count, frame, true);
    if (l.summary) {
      for (SummaryRow& row : l.summary->rows)
        for (QRectF* r : {&row.labelFrame, &row.valueFrame}) *r = mirrored(*r, frame, true);
      l.summary->quickLook = mirrored(l.summary->quickLook, frame, true);
      l.summary->open = mirrored(l.summary->open, frame, true);
    }
  }

  const std::optional<QUuid>& front = layer_.controller().frontID();
  l.isFront = front && *front == id_;
  // The pinned look wins over the front one: a pinned panel has the same border whether or not it
  // is in front.
  if (p->isPinned) {
    l.border = withOpacity(palette.accent, 0.8);
    l.borderWidth = 1.5;
  } else {
    l.border = withOpacity(palette.border, l.isFront ? 1.0 : 0.6);
    l.borderWidth = palette.cardStrokeWidth;
  }
  return l;
}

// Takes the panel's state over from the controller. The geometry is set before place(), because
// placement() reads the view's width and height. Rounding goes outwards: a panel at 10.5 and 200
// wide covers 10 to 211, so no fraction of it is cut off.
void PeekPanelView::sync() {
  const Panel* p = panel();
  if (!p) return;
  setGeometry(layer_.frameOf(*p).toAlignedRect());
  place();
  update();
}

// Puts the child widgets where placement() says and shows those the current content needs: the
// rows for a list, the two buttons for a file's summary.
void PeekPanelView::place() {
  const Layout l = placement();
  const LocalizationManager& t = layer_.environment().texts;
  rows_->setVisible(l.shows == Content::list);
  if (l.shows == Content::list) rows_->setGeometry(l.content.toAlignedRect());
  quickLook_->setText(t.t(QStringLiteral("menu.quickLook")));
  open_->setText(t.t(QStringLiteral("menu.open")));
  quickLook_->setVisible(bool(l.summary));
  open_->setVisible(bool(l.summary));
  if (l.summary) {
    quickLook_->setGeometry(l.summary->quickLook.toAlignedRect());
    open_->setGeometry(l.summary->open.toAlignedRect());
  }
  if (auto* grip = findChild<QWidget*>(QStringLiteral("peek.grip"))) {
    grip->setGeometry(l.grip.toAlignedRect());
    // Raised again after each layout, so the list cannot cover the grip and take its presses.
    grip->raise();
  }
}

void PeekPanelView::paintEvent(QPaintEvent*) {
  const Panel* p = panel();
  if (!p) return;
  const Layout l = placement();
  const Palette palette = environmentPalette(this);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame(rect());
  const QPainterPath shape = roundedRect(frame, palette.cornerRadius);
  painter.fillPath(shape, palette.windowBackground);
  // The clip keeps the title bar and content inside the rounded corners. It ends with restore(),
  // before the border is stroked, so the border and the drop highlight are drawn unclipped.
  painter.save();
  painter.setClipPath(shape);

  // A folder's icon is asked for through a folder item, a file's by its path. The same image
  // serves the title bar and the summary.
  const QImage icon =
      p->isDirectory ? IconCache::shared().icon(FileItem::folder(p->url)) : IconCache::shared().icon(p->url);
  const QString fallback = p->isDirectory ? QStringLiteral("folder") : QStringLiteral("doc");
  paintIcon(painter, icon, l.icon, fallback, palette.textSecondary);
  const QFont titleFont = kitFont(kTitleSize, QFont::DemiBold);
  painter.setFont(titleFont);
  painter.setPen(palette.textPrimary);
  const Qt::Alignment leading = rtl ? Qt::AlignRight : Qt::AlignLeft;
  painter.drawText(l.title, Qt::AlignVCenter | leading | Qt::TextSingleLine,
                   QFontMetricsF(titleFont).elidedText(l.titleText, Qt::ElideMiddle, l.title.width()));
  if (l.count) {
    painter.setFont(countFont());
    painter.setPen(palette.textTertiary);
    painter.drawText(*l.count, Qt::AlignCenter | Qt::TextSingleLine, l.countText);
  }
  // A button stays drawn as pressed until the release, even when the pointer has left it, as
  // pressed_ does not change on a move.
  for (const auto& [b, part] : {std::pair{&l.pin, Part::pin}, std::pair{&l.openInPane, Part::openInPane},
                                std::pair{&l.close, Part::close}})
    paintSymbolButton(painter, b->frame, b->symbol, kButtonSymbol, b->tint, pressed_ == part);
  painter.fillRect(l.divider, palette.separator);

  if (l.shows == Content::loading) {
    // A still arc, as the pane's status bar draws its spinner.
    painter.setPen(QPen(palette.textTertiary, 1.5, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: the arc starts
    // at twelve and runs 270 degrees, leaving the upper right quarter open.
    painter.drawArc(l.spinner.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
  }
  if (l.message) {
    paintSymbol(painter, l.message->symbol, l.message->symbolFrame, kMessageSymbol, palette.textTertiary);
    painter.setFont(kitFont(kMessageSize));
    painter.setPen(palette.textTertiary);
    painter.drawText(l.message->textFrame, Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetricsF(painter.font())
                         .elidedText(l.message->text, Qt::ElideRight, l.message->textFrame.width()));
  }
  if (l.summary) {
    paintIcon(painter, icon, l.summary->icon, fallback, palette.textSecondary);
    for (const SummaryRow& row : l.summary->rows) {
      painter.setFont(kitFont(kLabelSize));
      painter.setPen(palette.textTertiary);
      painter.drawText(row.labelFrame, Qt::AlignTop | leading | Qt::TextSingleLine, row.label);
      painter.setFont(kitFont(kValueSize));
      painter.setPen(palette.textSecondary);
      // At most two lines, cut in the middle when even two are too few.
      const QFontMetricsF m(painter.font());
      // For a column of 200, a text of 390 is kept whole, while one of 450 exceeds 400 and is cut
      // to 380. The spare 20 allows for the space a wrapped line leaves at its end when the next
      // character does not fit.
      const QString value = m.horizontalAdvance(row.value) > 2 * row.valueFrame.width()
                                ? m.elidedText(row.value, Qt::ElideMiddle, 1.9 * row.valueFrame.width())
                                : row.value;
      painter.drawText(row.valueFrame, Qt::AlignTop | leading | Qt::TextWrapAnywhere, value);
    }
  }
  painter.restore();
  strokeInside(painter, frame, palette.cornerRadius, l.border, l.borderWidth);
  if (highlight_ > 0) {
    // The animated level serves as the opacity, so the highlight fades in and out over the
    // finished panel.
    painter.setOpacity(highlight_);
    DropHighlight::paint(painter, frame, true, palette.cornerRadius, palette);
  }
}

// The first match wins, so the order counts: the buttons lie inside the header and must be tested
// before it, or a press on them would start a move. The grip precedes the header for panels so low
// that the two overlap.
PeekPanelView::Part PeekPanelView::partAt(QPointF pos) const {
  const Layout l = placement();
  if (l.pin.frame.contains(pos)) return Part::pin;
  if (l.openInPane.frame.contains(pos)) return Part::openInPane;
  if (l.close.frame.contains(pos)) return Part::close;
  if (l.grip.contains(pos)) return Part::grip;
  if (l.header.contains(pos)) return Part::header;
  return Part::none;
}

QString PeekPanelView::helpText(QPointF pos) const {
  const Layout l = placement();
  for (const Button* b : {&l.pin, &l.openInPane, &l.close})
    if (b->frame.contains(pos)) return b->help;
  return {};
}

bool PeekPanelView::event(QEvent* e) {
  return showHelpText(this, e, [this](QPointF pos) { return helpText(pos); }) || QWidget::event(e);
}

// Measured in global coordinates, because the panel moves under the pointer during a drag and
// local positions would shift along with it. In right-to-left, a drag 30 to the left gives a width
// of +30.
QSizeF PeekPanelView::translation(QPointF globalNow) const {
  const QPointF d = globalNow - pressGlobal_;
  // Origins are read from the leading edge: in right-to-left, leftwards is forwards.
  return QSizeF(layoutDirection() == Qt::RightToLeft ? -d.x() : d.x(), d.y());
}

// Only notes where the gesture began. Moves and the release act on this part, even when the
// pointer has since moved over another.
void PeekPanelView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = partAt(e->position());
  pressGlobal_ = e->globalPosition();
  moved_ = false;
  update();
}

// Drags start at the header or the grip; a press on a button or the content never becomes one. The
// header needs a distance of 2 and the grip 1: a step of (1, 1), about 1.41 long, already resizes
// but does not yet move the panel.
void PeekPanelView::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton) || (pressed_ != Part::header && pressed_ != Part::grip)) return;
  const Panel* p = panel();
  if (!p) return;
  const QSizeF t = translation(e->globalPosition());
  const double distance = std::hypot(t.width(), t.height());
  PeekController& controller = layer_.controller();
  if (pressed_ == Part::header) {
    if (!moved_ && distance < 2) return;
    // Stays set until the release, so a drag led back to its start still follows the pointer and
    // does not end as a click.
    moved_ = true;
    if (!dragOrigin_) {
      // The origin is copied before the panel is raised, since raising may reorder the
      // controller's panels and leave p pointing elsewhere.
      dragOrigin_ = p->origin;
      controller.bringToFront(id_);
    }
    // Every step from where the drag began, not from the last step.
    controller.place(id_, *dragOrigin_ + QPointF(t.width(), t.height()), layer_.bounds());
  } else {
    if (!moved_ && distance < 1) return;
    moved_ = true;
    // The size at the first step is kept and the whole translation added to it, so steps do not
    // add up twice.
    if (!resizeStart_) resizeStart_ = p->size;
    controller.setSize(id_, *resizeStart_ + t);
  }
}

void PeekPanelView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The gesture's state is cleared before any return or action below, so nothing of it carries
  // over into the next press.
  const Part part = std::exchange(pressed_, Part::none);
  const bool dragged = std::exchange(moved_, false);
  dragOrigin_.reset();
  resizeStart_.reset();
  update();
  if (dragged) return;
  const Panel* p = panel();
  if (!p) return;
  PeekController& controller = layer_.controller();
  const bool onButton = part == Part::pin || part == Part::openInPane || part == Part::close;
  // A button acts only when the release is on the button that was pressed. Released elsewhere, the
  // press does nothing, not even raise the panel; a click on any other part brings it to the
  // front.
  if (onButton && partAt(e->position()) == part) {
    // The panel may go with the action: its view is deleted later, not under this call.
    if (part == Part::pin) controller.togglePin(id_);
    if (part == Part::close) controller.close(id_);
    // Passes a copy of the path: navigating may change the controller's panels, and with them the
    // string p refers to.
    if (part == Part::openInPane) layer_.navigate(QString(p->url));
    return;
  }
  if (!onButton) controller.bringToFront(id_);
}

void PeekPanelView::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  update();
}

// The environment can supply the modifiers itself. Otherwise the keyboard's present state is
// queried, not that of the last event the application received, which may be out of date during a
// drag.
Qt::KeyboardModifiers PeekPanelView::modifiers() const {
  const PeekEnvironment& env = layer_.environment();
  return env.modifiers ? env.modifiers() : QGuiApplication::queryKeyboardModifiers();
}

void PeekPanelView::setHighlight(double level) {
  highlight_ = level;
  update();
}

void PeekPanelView::setDropTargeted(bool on) {
  // Drag moves report the same state over and over; without this check each would start the
  // animation again.
  if (on == dropTargeted_) return;
  dropTargeted_ = on;
  Motion::animate(this, "highlight", on ? 1.0 : 0.0, DropHighlight::kAnimationMs, {}, QEasingCurve::OutQuad);
}

void PeekPanelView::refreshLater() {
  QPointer<PeekController> controller(&layer_.controller());
  const QUuid id = id_;
  const PeekEnvironment& env = layer_.environment();
  // Bound to the controller, not to this view: a panel closed meanwhile is simply not found.
  (env.clock ? *env.clock : Clock::system()).after(kRefreshAfterDropMs, controller, [controller, id] {
    if (controller) controller->refresh(id);
  });
}

// Returns whether a transfer was started. A file's panel, a panel that is gone and a drop with no
// usable source all give false, yet still end the drag and clear the highlight.
bool PeekPanelView::panelDrop(const QList<QString>& urls) {
  const PeekEnvironment& env = layer_.environment();
  const Panel* p = panel();
  bool taken = false;
  if (p && p->isDirectory) {
    // Copied, because the drop may lead to changes in the controller's panels while the path is
    // still in use.
    const QString target = p->url;
    // The folder itself, a folder that holds it and items already in it go nowhere.
    const QList<QString> sources = AppState::droppable(env.drag.expand(urls), target);
    if (!sources.isEmpty()) {
      // Copy or move is decided here, from the keys held at the moment of the drop together with
      // sources and target.
      const bool move = DragState::operation(modifiers(), sources, target) == DragState::Operation::move;
      env.app.drop(sources, target, move, env.activity, env.texts);
      refreshLater();
      taken = true;
    }
  }
  env.drag.end();
  setDropTargeted(false);
  return taken;
}

// A drop on a row goes into the folder the row names; a row that cannot be entered refuses it.
bool PeekPanelView::rowDrop(const FileItem& target, const QList<QString>& urls) {
  const PeekEnvironment& env = layer_.environment();
  bool taken = false;
  if (target.isNavigable()) {
    const QList<QString> sources = AppState::droppable(env.drag.expand(urls), target.url);
    if (!sources.isEmpty()) {
      const bool move = DragState::operation(modifiers(), sources, target.url) == DragState::Operation::move;
      env.app.drop(sources, target.url, move, env.activity, env.texts);
      // The panel that lists the row, not the folder the row names.
      refreshLater();
      taken = true;
    }
  }
  // Reached on refusal too, so the shared drag state does not outlast the drag.
  env.drag.end();
  return taken;
}

void PeekPanelView::dragEnterEvent(QDragEnterEvent* e) {
  const Panel* p = panel();
  // A file panel takes no drop, so it shows no highlight either.
  if (!p || !p->isDirectory || !e->mimeData()->hasUrls()) return e->ignore();
  e->acceptProposedAction();
  setDropTargeted(true);
}

// Needs no test of its own: Qt sends moves to a widget that accepted the enter, and
// dragEnterEvent() has already turned away file panels and data without urls.
void PeekPanelView::dragMoveEvent(QDragMoveEvent* e) {
  e->acceptProposedAction();
  setDropTargeted(true);
}

void PeekPanelView::dragLeaveEvent(QDragLeaveEvent*) {
  setDropTargeted(false);
}

void PeekPanelView::dropEvent(QDropEvent* e) {
  const bool taken = panelDrop(droppedPaths(e->mimeData()));
  // The files were copied or moved here; the source must not remove its own.
  e->setDropAction(Qt::CopyAction);
  // A refused drop leaves the event unaccepted, which tells the source that nothing was taken.
  e->setAccepted(taken);
}

void PeekPanelView::openInspector(const FileItem& item) {
  const InspectorFactory& factory = layer_.inspectorFactory();
  if (!factory) return;
  // An inspector still open is closed first, without a refresh. This must come before the target
  // is set, as closeInspector() clears it.
  closeInspector(false);
  inspectorTarget_ = item;
  QPointer<PeekPanelView> self(this);
  // The content calls back when it is done, which closes the popover and lists the folder again.
  // The guarded pointer covers a panel closed in the meantime.
  QWidget* content = factory({item}, [self] {
    if (self) self->closeInspector(true);
  });
  // The factory may decline the item; the target is then cleared, so it is set only while an
  // inspector shows.
  if (!content) {
    inspectorTarget_.reset();
    return;
  }
  popover_ = ArrowPopover::open(this, content, ArrowPopover::ArrowEdge::trailing,
                                layer_.environment().texts.layoutDirection(), [self] {
                                  // Dismissed (a click elsewhere): no refresh.
                                  if (!self || !self->popover_) return;
                                  self->popover_ = nullptr;
                                  self->inspectorTarget_.reset();
                                });
}

void PeekPanelView::closeInspector(bool refresh) {
  ArrowPopover* open = popover_.data();
  // Cleared before close(), so the dismissal callback finds no popover and returns. Otherwise,
  // closing one inspector to open another could wipe the new one's target.
  popover_ = nullptr;
  inspectorTarget_.reset();
  if (open) open->close();
  if (refresh) layer_.controller().refresh(id_);
}

}  // namespace navrillo
