// The contents of one folder as an indented tree under the sidebar row that unfolded it. Each level
// is read when first shown, off the main thread; a click on a folder opens it in the active pane, a
// click on a file opens it with its application, and the chevron before a folder unfolds it in
// place. Created when the row unfolds and dropped when it folds, so its state lives only while shown.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "shell/detail/folder_tree_model.hpp"

class QTreeView;

namespace navrillo {

class AppState;
class LocalizationManager;

class InlineFolderTree : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kIndent = 11;
  InlineFolderTree(QString root, AppState& app, LocalizationManager& texts, QWidget* parent = nullptr);

  FolderTreeModel& model() { return model_; }
  QTreeView* view() const { return view_; }
  QString root() const { return model_.root(); }

  // One row laid out left to right in a row rectangle of the viewport (mirrored when `rtl`).
  struct RowGeometry {
    QRectF row, chevron, icon, name;       // item rows
    std::optional<QRectF> spinner;         // placeholder rows while their folder is read
    QRectF text;                           // placeholder rows: "Loading…" or "This folder is empty"
    double nameSize = 0, chevronSize = 0;  // font sizes in points
  };
  static double rowHeight(bool placeholder, double fontScale, double iconScale);
  static RowGeometry layoutRow(QRectF row, int depth, bool placeholder, bool loading, double fontScale,
                               double iconScale, bool rtl);
  // The row of `index` where the view shows it.
  RowGeometry rowGeometry(const QModelIndex& index) const;
  double fontScale() const;
  double iconScale() const;
  // The text of a placeholder row.
  QString placeholderText(bool loading) const;
  // The height that shows every visible row: the sidebar gives the tree no scrolling of its own.
  int contentHeight() const;
  double spinnerAngle() const { return spinnerAngle_; }

  // A click on a row: the chevron toggles a folder, anywhere else opens the item.
  void activate(const QModelIndex& index, QPointF at);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void fit();
  AppState& app_;
  LocalizationManager& texts_;
  FolderTreeModel model_;
  QTreeView* view_;
  QTimer spin_;
  double spinnerAngle_ = 0;
};

}  // namespace navrillo
