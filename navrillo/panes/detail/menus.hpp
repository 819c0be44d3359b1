// The pane's pull-down menus and popovers drawn with the environment palette: a menu's colours and
// direction, symbols as menu icons, and a popover that hangs from the bottom edge of its button and
// closes on a click outside it.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "foundation/theme.hpp"

namespace navrillo {

// Gives `menu` (and the submenus it gets later) the palette's colours and the layout direction.
void themeMenu(QMenu& menu, const Palette& palette, Qt::LayoutDirection direction);
// A bundled symbol as an icon in `color`, at the size a menu row draws its icons.
QIcon symbolIcon(const QString& symbol, const QColor& color);
// Shows `menu` below `anchor`, starting at its leading edge.
void popupBelow(QMenu& menu, QWidget& anchor);

// A popup panel around one content widget, on the palette's elevated surface with a border; it opens
// below its anchor (the arrow of a popover points at the anchor's bottom edge) and closes when a
// click lands outside it, or when its content asks.
class AnchoredPopover : public QWidget {
  Q_OBJECT
 public:
  AnchoredPopover(QWidget* content, double padding, const Palette& palette, Qt::LayoutDirection direction,
                  QWidget* parent = nullptr);
  QWidget* content() const { return content_; }
  // Where the popover goes for an anchor's rectangle in global coordinates: centred under it, kept
  // on `screen` when one is given.
  static QRect placement(QSize size, const QRect& anchor, const QRect& screen);
  void showBelow(QWidget& anchor);

 Q_SIGNALS:
  void closed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QPointer<QWidget> content_;
  Palette palette_;
};

}  // namespace navrillo
