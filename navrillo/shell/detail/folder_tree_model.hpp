// The inline folder tree's adapter: one level of a folder at a time, read when first shown. A folder
// not read yet has one placeholder row ("Loading…" while its read runs); a read folder has its
// first 60 entries, folders first, in natural name order. Each folder is read once while the model
// lives; a read that fails or times out counts as an empty folder.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QSet>
#include <memory>
#include <vector>

#include "foundation/file_system.hpp"

namespace navrillo {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  static constexpr int kRowLimit = 60;
  enum Role {
    PathRole = Qt::UserRole + 1,  // the item's path (the placeholder's: its folder's)
    PlaceholderRole,              // bool
    LoadingRole,                  // bool: a placeholder whose folder is being read
    NavigableRole,                // bool
    ExpandedRole,                 // bool
    DepthRole,                    // int, 0 for the root's listing
  };

  explicit FolderTreeModel(QString root, QObject* parent = nullptr);
  ~FolderTreeModel() override;

  QString root() const { return root_; }
  const QSet<QString>& expanded() const { return expanded_; }
  const QSet<QString>& loading() const { return loading_; }
  bool isLoaded(const QString& folder) const { return loaded_.contains(folder); }
  // How many reads were started, by folder (a folder is read at most once).
  int readCount() const { return reads_; }

  // Starts reading a folder unless it is read or being read.
  void loadIfNeeded(const QString& folder);
  // Unfolds or folds a navigable item's row; unfolding reads the folder when it was not read.
  void toggle(const QModelIndex& index);
  FileItem item(const QModelIndex& index) const;
  QModelIndex indexOf(const QString& path) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& = {}) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;

 Q_SIGNALS:
  void unfolded(const QModelIndex& index, bool open);

 private:
  struct Node;
  Node* node(const QModelIndex& index) const;
  QModelIndex indexOf(const Node* n) const;
  void apply(const QString& folder, QList<FileItem> items);
  Node* find(Node* from, const QString& path) const;

  QString root_;
  std::unique_ptr<Node> rootNode_;
  QSet<QString> expanded_;
  QHash<QString, QList<FileItem>> loaded_;
  QSet<QString> loading_;
  int reads_ = 0;
};

}  // namespace navrillo
