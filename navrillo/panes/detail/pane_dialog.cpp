/*
 * Builds the whole dialog in its constructor from a Content value: palette first, then a column of
 * title, optional message, optional text field and the button row. The buttons lead straight to
 * QDialog's accept and reject, so the opener learns the outcome from the dialog's own signals.
 */
#include "panes/detail/pane_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/kit/paint.hpp"

namespace navrillo {

PaneDialog::PaneDialog(const Content& content, const Palette& palette, Qt::LayoutDirection direction,
                       QWidget* parent)
    : QDialog(parent), content_(content) {
  setWindowModality(Qt::WindowModal);
  // The dialog deletes itself once it is finished, so it must be created with new, and pointers to
  // it or its field must not be kept past that.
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
  auto* title = new QLabel(content.title, this);
  title->setFont(kitFont(13, QFont::DemiBold));
  column->addWidget(title);
  if (content.message) {
    auto* message = new QLabel(*content.message, this);
    message->setFont(kitFont(11));
    message->setWordWrap(true);
    column->addWidget(message);
  }
  // The presence of a prompt decides, not its text: an empty one still makes a field. Without one
  // field() stays null.
  if (content.prompt) {
    field_ = new QLineEdit(content.text, this);
    field_->setPlaceholderText(*content.prompt);
    field_->setMinimumWidth(260);
    // With the first text selected, typing replaces it at once.
    field_->selectAll();
    column->addWidget(field_);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancel_ = new QPushButton(content.cancel, this);
  accept_ = new QPushButton(content.accept, this);
  // Return in the text field presses this button.
  accept_->setDefault(true);
  if (content.destructive) {
    QPalette red = accept_->palette();
    red.setColor(QPalette::ButtonText, palette.danger);
    accept_->setPalette(red);
  }
  buttons->addWidget(cancel_);
  buttons->addWidget(accept_);
  column->addLayout(buttons);
  connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace navrillo
