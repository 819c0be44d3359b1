// Lines of text that can be selected and copied: each line stands on one line of its own and is cut
// in the middle when it does not fit (a single text may instead wrap at any character onto a few
// lines, cut in the middle on the last). Selection goes by whole lines (click, Shift-click, drag,
// Ctrl+A) and copying gives the full texts, never the cut ones.
#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "foundation/theme.hpp"

namespace navrillo::sheet {

class SelectableLines : public QWidget {
  Q_OBJECT
 public:
  // `color` names the palette colour the text is drawn in.
  SelectableLines(const QFont& font, QColor Palette::*color, QWidget* parent = nullptr);

  void setLines(const QStringList& lines);
  const QStringList& lines() const { return lines_; }
  // One text wrapped onto at most `maxLines` lines (1: cut in the middle on one line).
  void setWrapLines(int maxLines);
  void setColor(QColor Palette::*color);
  QColor Palette::*color() const { return color_; }

  struct Line {
    QRectF rect;
    QString shown;
    qsizetype source = 0;  // the index in lines()
  };
  // The lines as drawn in a width of `width`.
  QList<Line> layoutLines(double width) const;
  double lineHeight() const;

  QList<qsizetype> selectedLines() const;
  void selectAll();
  // The selected texts, whole, one a line.
  QString selectedText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::optional<qsizetype> lineAt(QPointF at) const;
  void selectRange(qsizetype from, qsizetype to);

  QFont font_;
  QColor Palette::*color_;
  QStringList lines_;
  int wrapLines_ = 1;
  std::optional<qsizetype> anchor_;
  qsizetype first_ = 0, last_ = -1;  // the selected range of source lines (empty when last_ < first_)
};

}  // namespace navrillo::sheet
