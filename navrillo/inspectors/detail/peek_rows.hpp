// The item list of a peek panel: a list adapter over one panel's items that follows each new
// listing row by row, and the list view whose rows show an item's icon, name and a chevron (folders)
// or size (files). The rows follow the pointer, open on a click, drag out as files, take drops onto
// folders and hand drops on the list's background to the panel; what each of those does is the
// panel's, through the callbacks it gives.
#pragma once

#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>

#include "foundation/file_row_model.hpp"
#include "tools/drag_drop.hpp"
#include "tools/peek.hpp"

namespace navrillo {

class PeekItemModel : public FileRowModel {
  Q_OBJECT
 public:
  PeekItemModel(PeekController& controller, QUuid id, QObject* parent = nullptr);

 private:
  void follow();
  QPointer<PeekController> controller_;
  QUuid id_;
};

class PeekRowList : public QListView {
  Q_OBJECT
 public:
  // Runs a drag of `data` with `image` as its picture and returns when it ends; the app's runner
  // is QDrag::exec, tests record what would have been dragged.
  using DragRunner = std::function<void(QMimeData* data, const QImage& image)>;
  struct Callbacks {
    std::function<void(const FileItem&)> onOpen;
    std::function<void(const FileItem&)> onInspect;
    // Whether the drop was taken.
    std::function<bool(const FileItem& target, const QList<QString>& urls)> onRowDrop;
    std::function<bool(const QList<QString>& urls)> onBackgroundDrop;
    std::function<void(bool)> onBackgroundTargeted;
    std::function<void()> onBackgroundClick;
  };
  // Where a row's pieces are drawn inside its rectangle.
  struct RowLayout {
    QRectF icon, name, trailing;
  };
  static constexpr double kRowPadX = 8, kRowPadY = 3, kRowSpacing = 6, kIcon = 14, kNameSize = 11,
                          kSizeSize = 9, kChevronSize = 7, kListPadY = 2;

  PeekRowList(PeekItemModel& model, DragState& drag, Callbacks callbacks, QWidget* parent = nullptr);
  PeekItemModel& itemModel() const { return *model_; }
  const std::optional<QString>& hovered() const { return hovered_; }
  const std::optional<QString>& rowTarget() const { return rowTarget_; }
  void setDragRunner(DragRunner runner) { runDrag_ = std::move(runner); }
  // The rectangle of the row of `url` in the viewport, empty when it is not listed.
  QRect rowRect(const QString& url) const;
  RowLayout rowLayout(const QRectF& row, const FileItem& item) const;
  static double rowHeight();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const FileItem* itemAt(QPoint viewportPoint) const;
  void setHovered(const std::optional<QString>& url);
  void setRowTarget(const std::optional<QString>& url);
  void startDrag(const FileItem& item);

  PeekItemModel* model_;
  DragState* drag_;
  Callbacks callbacks_;
  DragRunner runDrag_;
  std::optional<QString> hovered_;
  std::optional<QString> rowTarget_;
  std::optional<QPoint> pressAt_;
  std::optional<QString> pressRow_;
  bool dragging_ = false;
};

}  // namespace navrillo
