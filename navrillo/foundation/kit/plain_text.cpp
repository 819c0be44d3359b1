/*
 * Labels get a fixed plain format, while other texts are escaped only when Qt would take them for
 * markup.
 */
#include "foundation/kit/plain_text.hpp"

#include <QLabel>
#include <QTextDocument>

namespace navrillo {

QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(parent);
  label->setText(text);
  return label;
}

QString plainTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  // Preserves runs of spaces and line breaks, which markup would collapse.
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

}  // namespace navrillo
