/*
 * Builds a small dialog from a Content value and shows it as a window or embedded in another
 * widget. The constructor lays out the texts, the optional field and the buttons, whose clicks end
 * in accept or reject. For the embedded form openOver creates a scrim on the host, makes the
 * dialog its child and hands it over to be centred; from then on the scrim follows the host's size
 * and places the dialog again.
 */
#include "foundation/kit/pane_dialog.hpp"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/kit/paint.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {
namespace {

// Dims the host under an embedded dialog, outlines the dialog's card and swallows the clicks meant
// for the host; follows the host's size.
class Scrim : public QWidget {
 public:
  Scrim(QWidget* host, QColor tint, QColor outline) : QWidget(host), tint_(tint), outline_(outline) {
    // A press the card ignores travels up to the scrim; this attribute stops it there instead of
    // passing it on to the host.
    setAttribute(Qt::WA_NoMousePropagation);
    host->installEventFilter(this);
    setGeometry(host->rect());
  }
  void centre(QWidget* card) {
    card_ = card;
    place();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) place();
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), tint_);
    if (!card_) return;
    p.setPen(QPen(outline_, 1));
    // The outline lies just outside the card, which would cover anything drawn beneath it: for a
    // card over pixels 50 to 349, the one-pixel pen draws at 49 and 350.
    p.drawRect(card_->geometry().adjusted(-1, -1, 0, 0));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }

 private:
  // The width is the hint raised to 340, then capped at the host's less 40: a hint of 280 gives
  // 340 in a host 500 wide, and 260 in one 300 wide. The height follows from that width, since a
  // wrapped message grows taller as it narrows.
  void place() {
    setGeometry(parentWidget()->rect());
    if (!card_) return;
    // Wide enough for a sentence on a line, never wider than the host allows.
    const int width = std::min(std::max(card_->sizeHint().width(), 340), std::max(1, this->width() - 40));
    QLayout* layout = card_->layout();
    const int height = std::min(layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                                      : card_->sizeHint().height(),
                                this->height());
    card_->setGeometry(QRect(QPoint((this->width() - width) / 2, (this->height() - height) / 2), QSize(width, height)));
    update();
  }
  QColor tint_;
  QColor outline_;
  QWidget* card_ = nullptr;
};

}  // namespace

PaneDialog::PaneDialog(const Content& content, const Palette& palette, Qt::LayoutDirection direction,
                       QWidget* parent)
    : QDialog(parent), content_(content), palette_(palette) {
  setWindowModality(Qt::WindowModal);
  setAttribute(Qt::WA_DeleteOnClose);
  setLayoutDirection(direction);
  setWindowTitle(content.title);
  QPalette colours = this->palette();
  colours.setColor(QPalette::Window, palette.surfaceElevated);
  colours.setColor(QPalette::WindowText, palette.textPrimary);
  colours.setColor(QPalette::Base, palette.surface);
  colours.setColor(QPalette::Text, palette.textPrimary);
  colours.setColor(QPalette::PlaceholderText, palette.textTertiary);
  colours.setColor(QPalette::Button, palette.surface);
  colours.setColor(QPalette::ButtonText, palette.textPrimary);
  setPalette(colours);
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);
  auto* title = plainLabel(content.title, this);
  title->setFont(kitFont(13, QFont::DemiBold));
  column->addWidget(title);
  if (content.message) {
    auto* message = plainLabel(*content.message, this);
    message->setFont(kitFont(11));
    message->setWordWrap(true);
    column->addWidget(message);
  }
  // Without a prompt field_ stays null, which openOver and callers of field() must allow for.
  if (content.prompt) {
    field_ = new QLineEdit(content.text, this);
    field_->setPlaceholderText(*content.prompt);
    field_->setMinimumWidth(260);
    field_->selectAll();
    column->addWidget(field_);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(content.cancel, this);
  accept_ = new QPushButton(content.accept, this);
  accept_->setDefault(true);
  if (content.destructive) {
    QPalette red = accept_->palette();
    red.setColor(QPalette::ButtonText, palette.danger);
    accept_->setPalette(red);
  }
  buttons->addWidget(cancel_);
  buttons->addWidget(accept_);
  // An alert that only informs has its one button.
  cancel_->setVisible(!content.cancel.isEmpty());
  column->addLayout(buttons);
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace navrillo

namespace navrillo {

// The order matters: setParent hides the dialog and turns it from a window into a child, so it is
// centred in the scrim's coordinates and shown again afterwards. finished comes from inside the
// scrim, hence deleteLater rather than an immediate delete.
void PaneDialog::openOver(QWidget* host) {
  auto* scrim = new Scrim(host, withOpacity(palette_.windowBackground, 0.55), palette_.borderStrong);
  setParent(scrim, Qt::Widget);
  setWindowModality(Qt::NonModal);
  connect(this, &QDialog::finished, scrim, &QObject::deleteLater);
  scrim->centre(this);
  scrim->show();
  scrim->raise();
  show();
  if (field_)
    field_->setFocus(Qt::OtherFocusReason);
  else
    accept_->setFocus(Qt::OtherFocusReason);
}

}  // namespace navrillo
