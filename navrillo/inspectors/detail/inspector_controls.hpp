// What the file and folder inspectors are built from: the header with its icon tile, the capsule
// buttons (open, paste, measure, trash), the metric cells of the summary strip with their dividers,
// the action tiles and their four-column grid and the rows of the largest items. Each draws from
// the environment's palette at the sizes the inspectors fix.
#pragma once

#include <QAbstractButton>
#include <QGridLayout>
#include <QImage>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/kit/paint.hpp"
#include "foundation/kit/pane_dialog.hpp"
#include "foundation/kit/panel_widgets.hpp"

namespace navrillo {

// Shrinks `font` down to `minimumScale` of its size until `text` fits `width`, then elides
// (`mode`) what still does not fit; returns the text to draw and sets the font drawn with.
QString fitText(const QString& text, QFont& font, double width, double minimumScale,
                Qt::TextElideMode mode = Qt::ElideRight);

// A capsule button: a symbol (optional) and a text. `filled` is the accent capsule with text on
// accent, `muted` the surface capsule in textTertiary, `tinted` accent text on accent at 0.14,
// `outlined` a 1-point outline in the text colour at half opacity (the trash button, in danger).
class CapsuleButton : public Hoverable<QAbstractButton> {
  Q_OBJECT
 public:
  enum class Style { filled, muted, tinted, outlined };
  struct Look {
    QString symbol;
    QString text;
    Style style = Style::filled;
    double fontSize = 12;
    QMarginsF padding{12, 7, 12, 7};
    double spacing = 6;
    bool danger = false;  // outlined: danger instead of textTertiary while enabled
    bool operator==(const Look&) const = default;
  };
  explicit CapsuleButton(Look look, std::function<void()> action, QWidget* parent = nullptr);
  const Look& look() const { return look_; }
  void setLook(Look look);
  QColor textColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  Look look_;
};

// One metric of a summary strip: the prefix joined to the value (14 semibold, shrinking to 0.7),
// the caption below it (9.5, textTertiary); or, as the measure cell, a "measure" capsule over the
// caption.
class MetricCell : public QWidget {
  Q_OBJECT
 public:
  struct Value {
    QString caption;
    QString value;
    QString prefix;
    bool operator==(const Value&) const = default;
  };
  explicit MetricCell(QWidget* parent = nullptr);
  const Value& value() const { return value_; }
  void setValue(Value value);
  // Shows the measure capsule (its text, and what a press does) in place of the value.
  void setMeasure(std::optional<QString> buttonText, std::function<void()> action = {});
  CapsuleButton* measureButton() const { return measure_; }
  bool showsMeasure() const;
  // The value line as drawn (prefix and value, shrunk or elided to the cell's width).
  QString shownValue() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  Value value_;
  CapsuleButton* measure_;
  std::function<void()> measureAction_;
};

// A summary strip: cells of equal width with strip dividers between them, padded 9 top and
// bottom, and a thin indeterminate progress bar on its bottom edge while `busy`.
class SummaryStrip : public QWidget {
 public:
  // How far the outer cells keep from the strip's ends.
  static constexpr int kInset = 8;
  explicit SummaryStrip(QWidget* parent = nullptr);
  // Shows the first `count` cells (made on demand) with dividers between them.
  void setCellCount(int count);
  MetricCell* cell(int index) const { return cells_.value(index); }
  int cellCount() const { return shown_; }
  void setBusy(bool busy);
  bool isBusy() const;
  QProgressBar* progress() const { return progress_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QList<MetricCell*> cells_;
  QList<PanelDivider*> dividers_;
  QHBoxLayout* row_;
  int shown_ = 0;
  QProgressBar* progress_;
};

// The header: a 48-point icon tile (accent at 0.14 with glass, 0.24 without; an image scaled to
// 30 points or a symbol at 20 in accent), the title (14 semibold, cut in the middle) over the
// subtitle (11, textSecondary, cut as `subtitleElide` says), and a trailing widget.
class InspectorHeader : public QWidget {
 public:
  InspectorHeader(QWidget* trailing, Qt::TextElideMode subtitleElide, QWidget* parent = nullptr);
  void setContent(const QString& title, const QString& subtitle, const QImage& icon, const QString& symbol);
  QString title() const { return title_; }
  QString subtitle() const { return subtitle_; }
  QString symbol() const { return symbol_; }
  bool showsImage() const { return !icon_.isNull(); }
  QRectF iconTile() const { return QRectF(14, (height() - 48) / 2.0, 48, 48); }
  // The tile's fill opacity for the palette in force.
  double iconTileOpacity() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  QRectF textArea() const;
  QWidget* trailing_;
  Qt::TextElideMode subtitleElide_;
  QString title_, subtitle_, symbol_;
  QImage icon_;
};

// An action tile: the symbol at 15 in an 18-point frame over the title at 10.5 (shrinking to 0.85,
// then cut), accent and textPrimary when enabled, textTertiary when not; on a surface rectangle of
// radius 9 with a border stroked inside (1 point with glass, 2 without). Disabled: opacity 0.5.
class InspectorTile : public Hoverable<QAbstractButton> {
  Q_OBJECT
 public:
  explicit InspectorTile(QWidget* parent = nullptr);
  void setLook(const QString& symbol, const QString& title, bool enabled);
  QString symbol() const { return symbol_; }
  QString title() const { return title_; }
  // The opacity it is drawn at.
  double opacity() const { return isEnabled() ? 1.0 : 0.5; }
  // A menu tile keeps its enabled colours and opens its menu below itself on a click.
  void setMenuFactory(std::function<void(InspectorTile&)> open) { openMenu_ = std::move(open); }
  bool isMenuTile() const { return bool(openMenu_); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString symbol_, title_;
  std::function<void(InspectorTile&)> openMenu_;
};

// The four flexible columns (6 apart, rows 6 apart) the tiles sit in, with the given margins.
QGridLayout* tileGrid(QWidget* host, const QMargins& margins);
void placeTiles(QGridLayout* grid, const QList<QWidget*>& tiles);

// One row of the largest items: folder or document symbol, the name cut in the middle, the size.
class LargestRow : public QWidget {
 public:
  LargestRow(QString name, QString size, bool isDirectory, QWidget* parent = nullptr);
  QString name() const { return name_; }
  QString size() const { return size_; }
  QSize sizeHint() const override { return QSize(200, 3 + 15 + 3 + 8); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_, size_;
  bool isDirectory_;
};

// A text in one colour of the palette: one line, or wrapped onto as many lines as it needs.
class InspectorText : public QWidget {
 public:
  InspectorText(double size, QColor Palette::*role, bool wrap, QWidget* parent = nullptr,
                QFont::Weight weight = QFont::Normal);
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return wrap_; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QFont font() const;
  double size_;
  QColor Palette::*role_;
  bool wrap_;
  QFont::Weight weight_;
  QString text_;
};

}  // namespace navrillo
