// The small dialogs of the panes and inspectors (new folder, rename, move to Trash): a title, an
// optional message, an optional text field and two buttons, window-modal and opened with
// QDialog::open(), never exec(), so no nested event loop runs while one shows. The first button
// accepts. Inside a popup, where a second window would close the popup, one opens over the popup's
// content instead (openOver).
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "foundation/theme.hpp"

namespace navrillo {

class PaneDialog : public QDialog {
  Q_OBJECT
 public:
  struct Content {
    QString title;
    std::optional<QString> message;
    std::optional<QString> prompt;  // a text field with this placeholder
    QString text;                   // its first text
    QString accept;
    QString cancel;  // empty: no cancel button
    bool destructive = false;
  };
  PaneDialog(const Content& content, const Palette& palette, Qt::LayoutDirection direction, QWidget* parent);
  const Content& content() const { return content_; }
  QLineEdit* field() const { return field_; }
  QPushButton* acceptButton() const { return accept_; }
  QPushButton* cancelButton() const { return cancel_; }
  // Shows the dialog inside `host` rather than as a window: centred over a scrim that covers the
  // host and takes its clicks until the dialog closes; both go away then.
  void openOver(QWidget* host);

 private:
  Content content_;
  Palette palette_;
  QLineEdit* field_ = nullptr;
  QPushButton* accept_;
  QPushButton* cancel_;
};

}  // namespace navrillo
