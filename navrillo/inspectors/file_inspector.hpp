// The panel about chosen file items: what they are (icon, name or count, kind), how much they hold
// (file sizes at once, folder sizes from the cache or measured when the user asks), the largest of
// them once measured, fourteen actions and, below them, the move to the Trash behind a
// confirmation. Every action goes to the shared objects; a finished action closes the panel through
// the host's onClose. The panel never reads the disk for sizes itself.
#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "inspectors/detail/inspector_panel.hpp"

namespace navrillo {

class FileInspector : public InspectorPanel {
  Q_OBJECT
 public:

  // The fourteen actions, in grid order.
  enum class Action {
    open, copy, cut, duplicate, rename, copyTo, moveTo, backUp, share, copyPath, pin, folderNote, getInfo, compare
  };
  struct Tile {
    Action action;
    QString titleKey;
    QString symbol;
    bool enabled = false;
    bool isMenu = false;
    bool operator==(const Tile&) const = default;
  };
  using Metric = MetricCell::Value;
  // What the panel shows now, derived from the items and the shared objects.
  struct Summary {
    QString title, subtitle;
    QString iconSymbol;  // "square.stack" unless exactly one item
    bool offersMeasure = false;
    Metric size, files, folders, modified;
    bool showsProgress = false;
    QString openSymbol, openText;
    QList<SelectionStats::Entry> largest;
    QString hint;
    bool trashEnabled = false;
  };

  FileInspector(InspectorObjects objects, QList<FileItem> items, PaneModel& pane, std::function<void()> onClose,
                QWidget* parent = nullptr);

  const QList<FileItem>& items() const { return items_; }
  // Other items for the same panel: a running measurement stops and the strip shows top-level
  // figures again; an open confirmation or prompt is dropped.
  void setItems(QList<FileItem> items);
  PaneModel* pane() const { return pane_; }

  Summary summary() const;
  QList<Tile> tiles() const;
  int folderCount() const;
  qint64 fileBytes() const;
  std::optional<qint64> knownSelectionSize() const;
  bool isCompared() const;
  bool parentWritable() const;

  // The controls, for the host's keyboard and for tests.
  InspectorHeader* header() const { return header_; }
  CapsuleButton* openButton() const { return open_; }
  SummaryStrip* strip() const { return strip_; }
  InspectorTile* tile(Action action) const;
  CapsuleButton* trashButton() const { return trash_; }
  QWidget* largestSection() const { return largest_; }
  // The target menu a menu tile opens (copy to, move to, back up to), built from the objects now.
  std::unique_ptr<QMenu> targetMenu(Action action);

  void pressOpen();
  void pressMeasure();
  // As a click on the tile: nothing when it is disabled; a menu tile opens its menu.
  void perform(Action action);
  // The trash button: asks for the confirmation, which acts on the items shown now.
  void requestTrash();

 private:
  void build();
  void refresh() override;
  void rebuildLargest();
  void transfer(const QString& destination, bool move);
  void backUp(const BackupTarget& target, const QString& name);
  QList<QString> urls() const;

  QList<FileItem> items_;
  QPointer<PaneModel> pane_;
  QList<SelectionStats::Entry> shownLargest_;

  InspectorHeader* header_ = nullptr;
  CapsuleButton* open_ = nullptr;
  SummaryStrip* strip_ = nullptr;
  QWidget* largest_ = nullptr;
  QVBoxLayout* largestRows_ = nullptr;
  QList<QWidget*> largestSeparator_;
  QList<InspectorTile*> tiles_;
  InspectorText* hint_ = nullptr;
  CapsuleButton* trash_ = nullptr;
};

}  // namespace navrillo
