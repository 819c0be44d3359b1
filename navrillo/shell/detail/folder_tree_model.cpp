/*
 * Grows a tree of nodes one folder at a time, with each model index pointing straight at its node.
 * Unfolding a row goes from toggle to loadIfNeeded, which starts a read through FolderReads, and
 * the answer arrives later in apply, which swaps the placeholder for real rows. Expanded, loading
 * and loaded states are kept by path outside the nodes, so a folder folded and unfolded again
 * shows its rows without another read.
 */
#include "shell/detail/folder_tree_model.hpp"

#include "foundation/kit/plain_text.hpp"
#include "shell/detail/folder_reads.hpp"

namespace navrillo {

struct FolderTreeModel::Node {
  FileItem item;  // the folder or file; the placeholder carries its folder's path
  bool placeholder = false;
  Node* parent = nullptr;
  int depth = -1;
  std::vector<std::unique_ptr<Node>> children;

  // Found by scanning the siblings, which kRowLimit keeps to 60 at most; the root, having no
  // parent, answers 0.
  int row() const {
    if (!parent) return 0;
    for (size_t i = 0; i < parent->children.size(); ++i)
      if (parent->children[i].get() == this) return int(i);
    return 0;
  }
  // Sends no row-insertion signals, so it may only be called on a node the views have not been
  // told about yet, as the constructor and apply do.
  void addPlaceholder() {
    auto p = std::make_unique<Node>();
    p->item.url = item.url;
    p->placeholder = true;
    p->parent = this;
    p->depth = depth + 1;
    children.push_back(std::move(p));
  }
};

FolderTreeModel::FolderTreeModel(QString root, QObject* parent)
    : QAbstractItemModel(parent), root_(std::move(root)), rootNode_(std::make_unique<Node>()) {
  // The root itself is never a row: its depth of -1 gives its listing depth 0, and the next level
  // 1.
  rootNode_->item = FileItem::folder(root_);
  rootNode_->addPlaceholder();
}

FolderTreeModel::~FolderTreeModel() = default;

// An invalid index stands for the root, as Qt's models expect of a parent. Code that needs a real
// row has to test isValid itself.
FolderTreeModel::Node* FolderTreeModel::node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Node*>(index.internalPointer()) : rootNode_.get();
}

QModelIndex FolderTreeModel::indexOf(const Node* n) const {
  if (!n || n == rootNode_.get()) return {};
  return createIndex(n->row(), 0, const_cast<Node*>(n));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* p = node(parent);
  if (column != 0 || row < 0 || row >= int(p->children.size())) return {};
  return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  return indexOf(node(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return int(node(parent)->children.size());
}

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Node* n = node(index);
  switch (role) {
    case Qt::DisplayRole:
      return n->placeholder ? QVariant() : QVariant(n->item.name);
    case Qt::ToolTipRole:
      return n->placeholder ? QVariant() : QVariant(plainTip(n->item.name));
    case PathRole:
      return n->item.url;
    case PlaceholderRole:
      return n->placeholder;
    case LoadingRole:
      return n->placeholder && loading_.contains(n->item.url);
    case NavigableRole:
      return !n->placeholder && n->item.isNavigable();
    case ExpandedRole:
      return !n->placeholder && expanded_.contains(n->item.url);
    case DepthRole:
      return n->depth;
    default:
      return {};
  }
}

FileItem FolderTreeModel::item(const QModelIndex& index) const {
  return node(index)->item;
}

// Searches depth first. Placeholders are passed over because they carry their folder's path and
// would otherwise match in its place.
FolderTreeModel::Node* FolderTreeModel::find(Node* from, const QString& path) const {
  if (!from->placeholder && from->item.url == path) return from;
  for (auto& c : from->children)
    if (Node* hit = find(c.get(), path)) return hit;
  return nullptr;
}

QModelIndex FolderTreeModel::indexOf(const QString& path) const {
  Node* n = find(rootNode_.get(), path);
  return n ? indexOf(n) : QModelIndex();
}

void FolderTreeModel::loadIfNeeded(const QString& folder) {
  if (loaded_.contains(folder) || loading_.contains(folder)) return;
  loading_.insert(folder);
  ++reads_;
  // An unread folder's only child is its placeholder, at row 0. The path is already in loading_,
  // so the repaint makes LoadingRole answer true.
  if (Node* n = find(rootNode_.get(), folder); n && !n->children.empty()) {
    const QModelIndex placeholder = index(0, 0, indexOf(n));
    Q_EMIT dataChanged(placeholder, placeholder);
  }
  // The model goes with its tree when the sidebar row folds: a read that ends later is dropped.
  FolderReads::shared().read(this, folder, FolderReads::Order::navigableFirst,
                             [this, folder](FolderRead read) { apply(folder, read.itemsOrEmpty()); });
}

// Runs once per folder when its read ends. A failed or timed-out read comes in as an empty list
// and is still recorded as loaded, so the placeholder goes and no new read follows.
void FolderTreeModel::apply(const QString& folder, QList<FileItem> items) {
  loading_.remove(folder);
  loaded_.insert(folder, items);
  Node* n = find(rootNode_.get(), folder);
  if (!n) return;
  const QModelIndex parent = indexOf(n);
  if (!n->children.empty()) {
    beginRemoveRows(parent, 0, int(n->children.size()) - 1);
    n->children.clear();
    endRemoveRows();
  }
  // For 200 entries, rows 0 to 59 are inserted while loaded_ keeps all 200. With none, the return
  // avoids announcing an insertion that ends at row -1.
  const int shown = std::min<int>(int(items.size()), kRowLimit);
  if (shown == 0) return;
  beginInsertRows(parent, 0, shown - 1);
  for (int i = 0; i < shown; ++i) {
    auto c = std::make_unique<Node>();
    c->item = items[i];
    c->parent = n;
    c->depth = n->depth + 1;
    // A subfolder shows its placeholder until it is unfolded and read.
    if (c->item.isNavigable()) c->addPlaceholder();
    n->children.push_back(std::move(c));
  }
  endInsertRows();
}

// Only the row's own path changes in expanded_: subfolders unfolded inside it stay recorded while
// it is folded.
void FolderTreeModel::toggle(const QModelIndex& index) {
  Node* n = node(index);
  if (!index.isValid() || n->placeholder || !n->item.isNavigable()) return;
  const QString key = n->item.url;
  const bool open = !expanded_.contains(key);
  if (open)
    expanded_.insert(key);
  else
    expanded_.remove(key);
  Q_EMIT dataChanged(index, index);
  // Listeners hear of the unfolding while the placeholder is still the only child of an unread
  // folder. The read's answer comes by a queued call, so apply cannot replace the rows during this
  // method.
  Q_EMIT unfolded(index, open);
  if (open) loadIfNeeded(key);
}

}  // namespace navrillo
