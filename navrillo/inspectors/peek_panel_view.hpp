// One floating peek panel: a title bar (the folder's or file's icon and name, the item count, and the
// pin, open-in-pane and close buttons) over the panel's content (a spinner while the folder is
// listed, a message when it is empty or cannot be read, a file's summary, or the folder's items),
// framed with a border that marks the front and pinned panels and a resize grip in the
// bottom-trailing corner. The title bar moves the panel and the grip resizes it; items open as
// further panels, drag out as files and take drops, as the panel does as a whole; a right click on an
// item opens its inspector in a popover. Every change of the panels goes to the PeekController, every
// file operation to AppState.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/activity.hpp"
#include "foundation/app_state.hpp"
#include "foundation/clock.hpp"
#include "foundation/kit/arrow_popover.hpp"
#include "foundation/localization.hpp"
#include "inspectors/detail/peek_rows.hpp"
#include "tools/drag_drop.hpp"
#include "tools/peek.hpp"

namespace navrillo {

class PeekLayer;

// The objects the peek panels read and call besides their controller.
struct PeekEnvironment {
  AppState& app;
  const LocalizationManager& texts;
  ActivityCenter* activity = nullptr;
  DragState& drag;
  // The wait before a panel lists its folder again after a drop (the system's unless a test sets it).
  Clock* clock = nullptr;
  // The home folder a file's path shows as "~" (UserPaths::home() when empty).
  QString home;
  // The modifier keys held now (the system's, unless a test sets them).
  std::function<Qt::KeyboardModifiers()> modifiers;
};

class PeekPanelView : public QWidget {
  Q_OBJECT
 public:
  enum class Content { loading, denied, summary, list, empty };
  // The content of a popover for the items a right click chose, and the action that closes it; no
  // factory, or none returned, opens no popover.
  using InspectorFactory =
      std::function<QWidget*(const QList<FileItem>& items, std::function<void()> onClose)>;
  struct Button {
    QRectF frame;
    QString symbol, help;
    QColor tint;
  };
  struct Message {
    QString symbol, text;
    QRectF symbolFrame, textFrame;
  };
  struct SummaryRow {
    QString label, value;
    QRectF labelFrame, valueFrame;
  };
  struct Summary {
    QRectF icon;
    QList<SummaryRow> rows;
    QRectF quickLook, open;
  };
  struct Layout {
    QRectF header, icon, title;
    QString titleText;
    std::optional<QRectF> count;
    QString countText;
    Button pin, openInPane, close;
    QRectF divider, content, grip;
    Content shows = Content::loading;
    QRectF spinner;
    std::optional<Message> message;
    std::optional<Summary> summary;
    bool isFront = false;
    QColor border;
    double borderWidth = 1;
  };
  static constexpr double kHeaderPadX = 10, kHeaderPadY = 7, kSpacing = 6, kHeaderIcon = 14, kButton = 16,
                          kTitleSize = 12, kCountSize = 9.5, kButtonSymbol = 9, kGrip = 16, kGripSymbol = 8,
                          kMessageSymbol = 18, kMessageSize = 10.5, kSummaryIcon = 48, kLabelSize = 9.5,
                          kValueSize = 10, kLabelWidth = 54;

  PeekPanelView(PeekLayer& layer, QUuid id, QWidget* parent);

  QUuid id() const { return id_; }
  // The panel's record, or none once the controller has closed it.
  const PeekController::Panel* panel() const;
  Layout placement() const;
  PeekRowList* rows() const { return rows_; }
  QPushButton* quickLookButton() const { return quickLook_; }
  QPushButton* openButton() const { return open_; }
  bool isDropTargeted() const { return dropTargeted_; }
  const std::optional<FileItem>& inspectorTarget() const { return inspectorTarget_; }
  ArrowPopover* popover() const { return popover_; }
  const std::optional<QPointF>& dragOrigin() const { return dragOrigin_; }
  const std::optional<QSizeF>& resizeStart() const { return resizeStart_; }
  // The help text the pointer gets at `pos` (a title-bar button's), or empty.
  QString helpText(QPointF pos) const;
  // The drop highlight's strength now: 0 off, 1 on (it fades between them).
  double highlight() const { return highlight_; }

  // Drops onto the panel as a whole and onto one of its folder rows; whether the drop was taken.
  bool panelDrop(const QList<QString>& urls);
  bool rowDrop(const FileItem& target, const QList<QString>& urls);
  void openInspector(const FileItem& item);

  // Follows the panel's record after a change of the controller.
  void sync();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dragMoveEvent(QDragMoveEvent*) override;
  void dragLeaveEvent(QDragLeaveEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool event(QEvent*) override;

 private:
  Q_PROPERTY(double highlight READ highlight WRITE setHighlight)
  enum class Part { none, header, grip, pin, openInPane, close };
  Part partAt(QPointF pos) const;
  void setHighlight(double level);
  void setDropTargeted(bool on);
  // The translation of a drag from where it began, in the layer's reading direction.
  QSizeF translation(QPointF globalNow) const;
  void refreshLater();
  void closeInspector(bool refresh);
  void place();
  Qt::KeyboardModifiers modifiers() const;

  PeekLayer& layer_;
  QUuid id_;
  PeekItemModel* model_;
  PeekRowList* rows_;
  QPushButton* quickLook_;
  QPushButton* open_;
  bool dropTargeted_ = false;
  double highlight_ = 0;
  std::optional<FileItem> inspectorTarget_;
  QPointer<ArrowPopover> popover_;
  std::optional<QPointF> dragOrigin_;
  std::optional<QSizeF> resizeStart_;
  Part pressed_ = Part::none;
  QPointF pressGlobal_;
  bool moved_ = false;
  bool overGrip_ = false;
};

}  // namespace navrillo
