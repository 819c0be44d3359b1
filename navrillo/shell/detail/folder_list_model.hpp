// One folder's entries as a list for the shell's small browsers (the mount browser, the folder
// chooser): the rows are replaced whole at each listing, and a row drags its file's URL.
#pragma once

#include <QAbstractListModel>
#include <QSet>

#include "foundation/file_system.hpp"

namespace navrillo {

class FolderListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { PathRole = Qt::UserRole + 1, DirectoryRole, NavigableRole, SelectedRole };
  explicit FolderListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

  const QList<FileItem>& items() const { return items_; }
  void setItems(QList<FileItem> items);
  FileItem item(int row) const { return items_.value(row); }
  void setDraggable(bool on) { draggable_ = on; }
  // Rows drawn as selected (the chooser's selection), by URL.
  void setSelected(const QSet<QString>& urls);

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 private:
  QList<FileItem> items_;
  QSet<QString> selected_;
  bool draggable_ = false;
};

}  // namespace navrillo
