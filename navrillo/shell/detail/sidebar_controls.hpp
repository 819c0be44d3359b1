// The sidebar's small parts: the favourites header that folds its section, a
// line of text, the insertion slots between pinned rows and the zone that pins what is dropped.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

#include "foundation/file_system.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "foundation/theme.hpp"

namespace navrillo {
class SidebarView;
class PanelSectionHeader;
}  // namespace navrillo

namespace navrillo::detail {

// "Favorites" with a chevron after it; the whole row folds and unfolds the section.
class SectionToggle : public QAbstractButton {
  Q_OBJECT
 public:
  SectionToggle(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
  void setOpen(bool open);
  bool isOpen() const { return open_; }
  QRectF chevronRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  PanelSectionHeader* header_;
  bool open_ = true;
};

// One line of text (or several, wrapped, when `wraps`), elided at the end or in the middle.
class TextRow : public QWidget {
  Q_OBJECT
 public:
  struct Style {
    double size = 10;
    QFont::Weight weight = QFont::Normal;
    Tone tone = Tone::tertiary;
    Qt::Alignment alignment = Qt::AlignLeading;
    double padding = 8;
    Qt::TextElideMode elide = Qt::ElideRight;
    bool wraps = false;
  };
  TextRow(const QString& text, Style style, int height = -1, QWidget* parent = nullptr);
  QString text() const { return text_; }
  void setText(const QString& text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  Style style_;
};

class InsertionSlot : public QWidget {
  Q_OBJECT
 public:
  InsertionSlot(SidebarView* sidebar, int index);
  int index() const { return index_; }
  // The accent line while a drag hovers this slot; none otherwise.
  std::optional<QRectF> mark() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  SidebarView* sidebar_;
  int index_;
};

class PinDropZone : public QWidget {
  Q_OBJECT
 public:
  PinDropZone(SidebarView* sidebar, QString text);
  struct Geometry {
    QRectF surface, badge, symbol, text;
    QColor color, badgeFill, borderColor;
    double borderWidth, opacity;
  };
  Geometry placement() const;
  QSize sizeHint() const override { return {120, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  SidebarView* sidebar_;
  QString text_;
};

// A paragraph that wraps to the width it is given, as tall as its lines.
class WrappedText : public QWidget {
  Q_OBJECT
 public:
  WrappedText(const QString& text, double size, Tone tone, QWidget* parent = nullptr);
  QString text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  double size_;
  Tone tone_;
};

// A small push button: standard (a quiet fill) or prominent (filled with the accent).
class PillButton : public QAbstractButton {
  Q_OBJECT
 public:
  PillButton(const QString& text, bool prominent, std::function<void()> action, QWidget* parent = nullptr);
  bool isProminent() const { return prominent_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool prominent_;
};

// The local paths of a drag's URLs.
QList<QString> droppedPaths(const QMimeData* data);

}  // namespace navrillo::detail
