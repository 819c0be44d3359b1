// The pane's small dialogs (new folder, rename, move to Trash): a title, an optional message, an
// optional text field and two buttons, window-modal and opened with QDialog::open(), never exec(),
// so no nested event loop runs while one shows. The first button accepts.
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
    QString cancel;
    bool destructive = false;
  };
  PaneDialog(const Content& content, const Palette& palette, Qt::LayoutDirection direction, QWidget* parent);
  const Content& content() const { return content_; }
  QLineEdit* field() const { return field_; }
  QPushButton* acceptButton() const { return accept_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  Content content_;
  QLineEdit* field_ = nullptr;
  QPushButton* accept_;
  QPushButton* cancel_;
};

}  // namespace navrillo
