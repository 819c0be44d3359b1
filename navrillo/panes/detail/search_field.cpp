/*
 * Draws a rounded search box around a frameless line edit and keeps it in step with the pane's
 * search text. Typing and the clear button write to the pane only; the pane's searchTextChanged
 * then brings the text back to the editor and runs follow(), which shows or hides the buttons and
 * lays them out. Geometry is computed from left to right in placement() and mirrored when it is
 * applied or painted. The focus state is read from the editor's events through an event filter.
 */
#include "panes/detail/search_field.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/symbol_button.hpp"

namespace navrillo {

namespace {
constexpr double kFieldPadX = 7, kFieldPadY = 4, kFieldGap = 4, kFieldSymbolSize = 10, kFieldRadius = 6;
// A 10-unit symbol's box (the kit draws a symbol 1.2 font sizes tall).
constexpr double kFieldSymbolBox = kFieldSymbolSize * 1.2;

QFont textFontField() {
  return kitFont(11.5);
}
}  // namespace

SearchField::SearchField(PaneModel& pane, LocalizationManager& texts, bool compact,
                         std::function<void()> openAdvanced, QWidget* parent)
    : QWidget(parent), pane_(&pane), compact_(compact) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  editor_ = new QLineEdit(this);
  editor_->setFrame(false);
  editor_->setFont(textFontField());

  editor_->setAttribute(Qt::WA_MacShowFocusRect, false);
  editor_->setText(pane.searchText());
  editor_->installEventFilter(this);
  clear_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), {kFieldSymbolBox, kFieldSymbolBox},
                            kFieldSymbolSize, SymbolButton::Tone::tertiary, this);
  advanced_ = new SymbolButton(QStringLiteral("slider.horizontal.3"), {kFieldSymbolBox, kFieldSymbolBox},
                               kFieldSymbolSize, SymbolButton::Tone::tertiary, this);
  // Runs once now and again on each language change, so the placeholder and the help text follow
  // the language.
  auto name = [this, &texts] {
    editor_->setPlaceholderText(texts.t(QStringLiteral("toolbar.search")));
    advanced_->setHelp(texts.t(QStringLiteral("search.advanced")));
  };
  name();
  connect(&texts, &LocalizationManager::languageChanged, this, name);
  connect(advanced_, &QAbstractButton::clicked, this, [openAdvanced = std::move(openAdvanced)] {
    if (openAdvanced) openAdvanced();
  });
  connect(clear_, &QAbstractButton::clicked, this, [this] {
    if (pane_) pane_->setSearchText(QString());
  });
  // textEdited fires for the user's edits but not for setText(), so text coming from the pane does
  // not travel back to it.
  connect(editor_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (pane_) pane_->setSearchText(text);
  });
  connect(&pane, &PaneModel::searchTextChanged, this, [this](const QString& text) {
    // Setting the same text again would throw the cursor to the end while the user types in the
    // middle.
    if (editor_->text() != text) editor_->setText(text);
    follow();
  });
  follow();
}

void SearchField::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  follow();
}

// With a text width of 100 the compact field needs 7 + 12 + 4 + 100 + 7 = 130; the clear button
// adds 16, and so does the advanced button of the full form.
double SearchField::widthFor(double textWidth, bool compact, bool showsClear) {
  double w = kFieldPadX + kFieldSymbolBox + kFieldGap + textWidth + kFieldPadX;
  if (showsClear) w += kFieldGap + kFieldSymbolBox;
  if (!compact) w += kFieldGap + kFieldSymbolBox;
  return w;
}

double SearchField::height() {
  return 2 * kFieldPadY + std::ceil(QFontMetricsF(textFontField()).height());
}

bool SearchField::showsClear() const {
  return pane_ && !pane_->searchText().isEmpty();
}

// The text gets what the symbols and paddings leave, from zero up to kMaximumTextWidth. A full
// field 200 wide without the clear button spends 46 on the rest, which leaves 154 for the text
// before that limit. Buttons that are not shown keep their rectangles unset, and place() relies on
// this to skip them.
SearchField::Geometry SearchField::placement() const {
  Geometry g;
  const double h = height();
  const double minText = minimumTextWidth(compact_);
  const double rest = widthFor(0, compact_, showsClear());
  const double textW =
      std::clamp(width() - rest, std::min(minText, std::max(0.0, width() - rest)), kMaximumTextWidth);
  double x = kFieldPadX;
  g.glass = QRectF(x, (h - kFieldSymbolBox) / 2, kFieldSymbolBox, kFieldSymbolBox);
  x += kFieldSymbolBox + kFieldGap;
  g.text = QRectF(x, kFieldPadY, textW, h - 2 * kFieldPadY);
  x += textW;
  if (showsClear()) {
    g.clear = QRectF(x + kFieldGap, (h - kFieldSymbolBox) / 2, kFieldSymbolBox, kFieldSymbolBox);
    x += kFieldGap + kFieldSymbolBox;
  }
  if (!compact_)
    g.advanced = QRectF(x + kFieldGap, (h - kFieldSymbolBox) / 2, kFieldSymbolBox, kFieldSymbolBox);
  return g;
}

// The flag is set directly because the editor's FocusIn arrives only once the window is active.
void SearchField::focusEditor() {
  setFocused(true);
  editor_->setFocus(Qt::ShortcutFocusReason);
}

void SearchField::setFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  update();
}

// Asks for room for the widest text, so the hint grows when the clear button appears.
QSize SearchField::sizeHint() const {
  return QSize(int(std::ceil(widthFor(kMaximumTextWidth, compact_, showsClear()))), int(height()));
}

// Everything that depends on the text being empty or on the compact form is renewed here; call it
// after either changes. The size hint has changed too, hence updateGeometry(), and the signal goes
// out only when the clear button really came or went.
void SearchField::follow() {
  const bool clear = showsClear();
  clear_->setVisible(clear);
  advanced_->setVisible(!compact_);
  updateGeometry();
  place();
  if (clear != showedClear_) {
    showedClear_ = clear;
    Q_EMIT showsClearChanged();
  }
}

// Turns the left-to-right rectangles into widget positions, mirrored in a right-to-left layout.
// The buttons have a fixed size and are only moved.
void SearchField::place() {
  const Geometry g = placement();
  const QRectF box{QPointF(), QSizeF(size())};
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  editor_->setGeometry(mirrored(g.text, box, rtl).toRect());
  if (g.clear) clear_->move(mirrored(*g.clear, box, rtl).topLeft().toPoint());
  if (g.advanced) advanced_->move(mirrored(*g.advanced, box, rtl).topLeft().toPoint());
  update();
}

void SearchField::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box{QPointF(), QSizeF(size())};
  p.fillPath(roundedRect(box, kFieldRadius), palette.surface);
  strokeInside(p, box, kFieldRadius, borderColor(palette), palette.cardStrokeWidth);
  paintSymbol(p, QStringLiteral("magnifyingglass"),
              mirrored(placement().glass, box, layoutDirection() == Qt::RightToLeft), kFieldSymbolSize,
              palette.textTertiary);
  // The text field draws on the field's surface in the palette's text colours.
  QPalette qp = editor_->palette();
  qp.setColor(QPalette::Base, Qt::transparent);
  qp.setColor(QPalette::Text, palette.textPrimary);
  qp.setColor(QPalette::PlaceholderText, palette.textTertiary);
  qp.setColor(QPalette::Highlight, palette.selection);
  qp.setColor(QPalette::HighlightedText, palette.textOnSelection);
  // Setting a palette makes the editor repaint, so it is set only when a colour differs; otherwise
  // each paint could ask for the next.
  if (qp != editor_->palette()) editor_->setPalette(qp);
}

void SearchField::resizeEvent(QResizeEvent*) {
  place();
}

void SearchField::changeEvent(QEvent* event) {
  // A change of direction leaves the size alone, so no resize event would move the children.
  if (event->type() == QEvent::LayoutDirectionChange) place();
  QWidget::changeEvent(event);
}

// Only watches the editor: the events go on to it, so its own focus handling still runs.
bool SearchField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::FocusIn) setFocused(true);
    if (event->type() == QEvent::FocusOut) {
      // A popup (the editor's own context menu) takes the focus for a moment only.
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) setFocused(false);
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace navrillo
