/*
 * Helpers for editing and measuring notes, showing tooltips and painting symbol buttons. The
 * editor reports the user's typing through edited() but stays silent while setText() loads a text,
 * so a loaded note does not come back as an edit.
 */
#include "inspectors/detail/note_editor.hpp"

#include <QHelpEvent>
#include <QToolTip>

#include "foundation/kit/plain_text.hpp"

namespace navrillo {

NoteTextEditor::NoteTextEditor(double size, double padX, QWidget* parent) : QPlainTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setFont(kitFont(size));
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setViewportMargins(int(padX), 0, int(padX), 0);
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_) Q_EMIT edited(toPlainText());
  });
}

void NoteTextEditor::setText(const QString& text) {
  // Setting equal text again would reset the cursor and the undo history, for instance when the
  // owner hands back what was just typed.
  if (text == toPlainText()) return;
  loading_ = true;
  setPlainText(text);
  moveCursor(QTextCursor::End);
  loading_ = false;
}

void NoteTextEditor::setTextColor(const QColor& color) {
  QPalette qp = palette();
  qp.setColor(QPalette::Text, color);
  setPalette(qp);
}

double wrappedHeight(const QString& text, const QFont& font, double width) {
  const QFontMetricsF fm(font);
  // An empty text is measured as one space, so it still takes a line's height.
  const QString shown = text.isEmpty() ? QStringLiteral(" ") : text;
  // The height of 1e6 leaves room to wrap freely; only the width limits the text.
  const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), Qt::TextWordWrap, shown);
  return std::max(fm.height(), r.height());
}

bool showHelpText(QWidget* w, QEvent* e, const std::function<QString(QPointF)>& help) {
  if (e->type() != QEvent::ToolTip) return false;
  auto* request = static_cast<QHelpEvent*>(e);
  const QString text = help(request->pos());
  if (text.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(request->globalPos(), plainTip(text), w);
  // The tooltip event counts as handled even when there was no text and the old tip was hidden.
  return true;
}

void paintSymbolButton(QPainter& p, const QRectF& frame, const QString& symbol, double size,
                       const QColor& color, bool pressed) {
  // A frame of zero width and height marks a button that is not shown.
  if (frame.isNull()) return;
  paintSymbol(p, symbol, frame, size, pressed ? withOpacity(color, 0.5) : color);
}

}  // namespace navrillo
