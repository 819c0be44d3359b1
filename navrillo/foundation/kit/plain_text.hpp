// Text that came from outside (names, paths, messages, replies) shown as exactly its characters.
// QLabel, QToolTip and QMessageBox guess rich text from the text itself, and rich text loads the
// images it names: a server named "<img src=/dev/zero>" would make the window read that file.
#pragma once

#include <QString>
#include <Qt>

class QLabel;
class QWidget;

namespace navrillo {

// A label that never reads its text as markup: the format is fixed before the text arrives.
QLabel* plainLabel(QWidget* parent);
QLabel* plainLabel(const QString& text, QWidget* parent);

// For texts Qt shows through its rich-text guess (tooltips, message box texts, item tooltips):
// unchanged when the guess is plain anyway, else escaped into markup that shows the same characters.
QString plainTip(const QString& text);

}  // namespace navrillo
