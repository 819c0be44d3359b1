// The small icon buttons at the trailing end of panel tiles (expand a detail panel, open a folder
// tree, open in the left or right pane) and the capitalised heading over a group of tiles. The
// buttons are hidden from assistive technologies: the tile they sit on carries the action.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <functional>

#include "foundation/kit/paint.hpp"

namespace navrillo {

// One bare icon button: a symbol at a font size in a palette colour, centred in a fixed frame that
// takes the clicks.
class TileIconButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Tone { accent, secondary };
  QString symbol() const { return symbol_; }
  Tone tone() const { return tone_; }
  double symbolSize() const { return symbolSize_; }
  QSize sizeHint() const override { return frame_; }
  QSize minimumSizeHint() const override { return frame_; }

 protected:
  TileIconButton(QSize frame, double symbolSize, const QString& help, std::function<void()> action,
                 QWidget* parent);
  void setLook(const QString& symbol, Tone tone);
  void paintEvent(QPaintEvent*) override;

 private:
  QSize frame_;
  double symbolSize_;
  QString symbol_;
  Tone tone_ = Tone::secondary;
};

class TileExpandButton : public TileIconButton {
  Q_OBJECT
 public:
  TileExpandButton(bool isExpanded, const QString& help, std::function<void()> action,
                   QWidget* parent = nullptr);
  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);

 private:
  bool expanded_ = false;
};

class TileTreeButton : public TileIconButton {
  Q_OBJECT
 public:
  TileTreeButton(bool isOpen, const QString& help, std::function<void()> action, QWidget* parent = nullptr);
  bool isOpen() const { return open_; }
  void setOpen(bool open);

 private:
  bool open_ = false;
};

class TileSideButton : public TileIconButton {
  Q_OBJECT
 public:
  enum class Direction { left, right };
  TileSideButton(Direction direction, const QString& help, std::function<void()> action,
                 QWidget* parent = nullptr);
  Direction direction() const { return direction_; }

 private:
  Direction direction_;
};

// A heading: the title in capitals (as the interface language writes them), then any trailing view
// the caller gives at the far end.
class PanelSectionHeader : public QWidget {
  Q_OBJECT
 public:
  explicit PanelSectionHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);
  QString title() const { return title_; }
  QString shownTitle() const;
  QWidget* trailing() const { return trailing_; }
  // Where the title is drawn.
  QRectF titleRect() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  QFont titleFont() const;
  void place();
  QString title_;
  QPointer<QWidget> trailing_;
};

}  // namespace navrillo
