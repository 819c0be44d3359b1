// Small painted pieces the panels, sheets and tool windows are put together from: a text in a
// palette colour (one line cut at its middle or end, or wrapped to a number of lines), a symbol in a
// frame, a divider line and a rounded, tinted card. They read the environment palette when they paint, so a
// theme change needs no rebuild.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

class QMessageBox;
#include <functional>
#include <optional>

#include "foundation/file_system.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

using PaletteColor = std::function<QColor(const Palette&)>;
// A palette role by member: role(&Palette::textSecondary).
inline PaletteColor role(QColor Palette::*member) {
  return [member](const Palette& p) { return p.*member; };
}

class PanelLabel : public QWidget {
  Q_OBJECT
 public:
  enum class Wrap { elideRight, elideMiddle, lines };
  PanelLabel(QString text, QFont font, PaletteColor color, QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  void setColor(PaletteColor color);
  QColor color() const;
  // At most `maxLines` lines when wrapping (0: as many as the text needs).
  void setWrap(Wrap wrap, int maxLines = 0);
  enum class Align { leading, center, trailing };
  void setAlign(Align align);
  QFont font() const { return font_; }
  // The text as drawn at the current width (cut when it does not fit).
  QString shownText() const;
  int lineCount(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_ == Wrap::lines; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  PaletteColor color_;
  Wrap wrap_ = Wrap::elideRight;
  int maxLines_ = 1;
  Align align_ = Align::leading;
};

class SymbolView : public QWidget {
  Q_OBJECT
 public:
  SymbolView(QString symbol, double size, PaletteColor color, QSize frame, QWidget* parent = nullptr);
  // The square a symbol of `size` points sits in with its usual margin (the sheets' headers).
  static QSize snug(double size);
  QString symbol() const { return symbol_; }
  void setSymbol(const QString& symbol);
  void setColor(PaletteColor color);
  QColor color() const;
  QSize sizeHint() const override { return frame_; }
  QSize minimumSizeHint() const override { return frame_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_;
  double size_;
  PaletteColor color_;
  QSize frame_;
};

// The views' one hairline, in the palette's separator colour: across the width, or a vertical rule
// as tall as its layout makes it.
class PanelDivider : public QWidget {
  Q_OBJECT
 public:
  explicit PanelDivider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A rounded rectangle filled with a colour at an opacity that depends on the glass effect; the
// card's own layout holds its content.
class TintedCard : public QWidget {
  Q_OBJECT
 public:
  TintedCard(PaletteColor color, double radius, double glassOpacity, double solidOpacity,
             QWidget* parent = nullptr);
  QColor fill() const;
  void setColor(PaletteColor color);
  // Strokes the card's inside edge in this colour at the palette's card stroke width.
  void setOutline(PaletteColor outline);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  PaletteColor color_;
  PaletteColor outline_;
  double radius_, glassOpacity_, solidOpacity_;
};

// Gives `owner` one child that fills it, painted in `color`, and returns that child's column (no
// margins, no spacing) for the owner's content.
QVBoxLayout* filledColumn(QWidget* owner, PaletteColor color);

// A horizontal track with segments drawn left to right (right to left in that direction), each a
// width fraction of the track and a colour; the geometry is public for the tests.
class SegmentBar : public QWidget {
  Q_OBJECT
 public:
  struct Segment {
    double width = 0;  // points
    PaletteColor color;
  };
  SegmentBar(double height, double radius, PaletteColor track, QWidget* parent = nullptr);
  // The segments for the current width W come from `segments(W)`, `spacing` apart, each a rounded
  // rectangle of `segmentRadius`; all of it is clipped to the track's rounded shape.
  void setSegments(std::function<QList<Segment>(double)> segments, double spacing, double segmentRadius);
  QList<QRectF> segmentRects() const;
  QList<QColor> segmentColors() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double height_, radius_;
  PaletteColor track_;
  std::function<QList<Segment>(double)> segments_;
  double spacing_ = 0;
  double segmentRadius_ = 0;
};

// A window-modal warning that asks before an action: `title` over `message`, the destructive
// button `actionTitle` running `confirmed`, and the default and escape button `cancelTitle`. It
// deletes itself when it closes. Asked from inside a popup, which closes at the first click outside
// it (and a window of the question's own is outside it), the question is shown in the popup, over
// its content, which it keeps from clicks until it is answered.
QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& message,
                          const QString& actionTitle, const QString& cancelTitle,
                          std::function<void()> confirmed);

// A legend row: a 9-point swatch, the label at 11.5 points, an optional hint at 9.5 (one line), and
// the value at the trailing end, padded 4 points above and below; `value` receives the value label.
QWidget* legendRow(const QString& label, PaletteColor swatch, const std::optional<QString>& hint,
                   PanelLabel** value, QWidget* parent);

}  // namespace navrillo
