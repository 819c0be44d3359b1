// What the folder-note views share: the one plain text editor a banner row or a sticker shows in
// edit mode, the small symbol buttons of their rows, and the height of a wrapped text.
#pragma once

#include <QPainter>
#include <QPlainTextEdit>
#include <QRectF>
#include <functional>

#include "foundation/kit/paint.hpp"

namespace navrillo {

// A borderless editor on a clear background in the system font at `size`; `onEdit` hears every
// change the user makes (not those of setText).
class NoteTextEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  NoteTextEditor(double size, double padX, QWidget* parent);
  void setText(const QString& text);
  void setTextColor(const QColor& color);

 Q_SIGNALS:
  void edited(const QString& text);

 private:
  bool loading_ = false;
};

// The height of `text` wrapped into `width` in `font`, at least one line.
double wrappedHeight(const QString& text, const QFont& font, double width);
// Answers a tooltip request on `w` with the help text at the pointer (hiding any for an empty
// text); false for every other event.
bool showHelpText(QWidget* w, QEvent* e, const std::function<QString(QPointF)>& help);
// A plain symbol button: the symbol centred in its frame, faded while pressed.
void paintSymbolButton(QPainter& p, const QRectF& frame, const QString& symbol, double size,
                       const QColor& color, bool pressed);

}  // namespace navrillo
