// The one-line row of the panels' lists (busiest processes, power consumers, disk writers): an
// optional check box, a symbol, a title over an optional subtitle (both cut in the middle), the
// trailing value and an optional reveal button, on the hover colour while the pointer is over it.
// Lists are item views, so the row is a geometry function, a painter and the delegate that uses
// them; clicks on the check box and the reveal button come out of the delegate as signals.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <optional>

#include "foundation/kit/panel_widgets.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

struct PanelFileRow {
  struct Config {
    QString symbol;
    QString title;
    std::optional<QString> subtitle;
    QString value;
    std::optional<QColor> tint;  // the symbol's colour; textSecondary when absent
    bool isSelected = false;
    bool hasToggle = false;
    bool hasReveal = false;
    bool showsSubtitle() const { return subtitle && !subtitle->isEmpty(); }
  };
  struct Geometry {
    std::optional<QRectF> check;
    QRectF symbol, title, value;
    std::optional<QRectF> subtitle, reveal;
  };
  // The role of a model's rows that carries their Config.
  static constexpr int ConfigRole = Qt::UserRole + 40;

  static double height(const Config& config);
  static Geometry geometry(const QRectF& rect, const Config& config, bool rtl);
  static void paint(QPainter& p, const QRectF& rect, const Config& config, const Palette& palette,
                    bool hovering, bool rtl);
  // The colours a row draws with.
  static QColor symbolColor(const Config& config, const Palette& palette);
  static QColor checkColor(const Config& config, const Palette& palette);
  static QColor revealColor(const Palette& palette, bool hovering);
  // The title as drawn in `width` (the middle cut out when it is too long).
  static QString shownTitle(const Config& config, double width);
};

class PanelFileRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The symbol colour of rows whose Config has no tint of its own, from the view's palette.
  void setTint(PaletteColor tint) { tint_ = std::move(tint); }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  void revealClicked(const QModelIndex& index);
  void toggleClicked(const QModelIndex& index);

 private:
  PaletteColor tint_;
};

}  // namespace navrillo

Q_DECLARE_METATYPE(navrillo::PanelFileRow::Config)
