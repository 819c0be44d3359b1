// The panel about one folder: its name and location with a Paste button, its size (measured when
// the user asks) and the counts of what the pane lists there, the "Add new" tiles that make a
// folder or an empty document in it, and eight folder actions. With `composeOnly` (the toolbar's
// compose button) only the header and "Add new" show. Creating runs off the main thread and closes
// the panel once done; a failure stays on the panel as an alert.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "inspectors/detail/inspector_panel.hpp"

namespace navrillo {

class FolderInspector : public InspectorPanel {
  Q_OBJECT
 public:

  enum class Action { selectAll, refresh, pin, note, copyPath, terminal, closePanels, getInfo };
  struct Tile {
    Action action;
    QString titleKey;
    QString symbol;
    bool enabled = false;
    bool operator==(const Tile&) const = default;
  };
  using Metric = MetricCell::Value;
  struct Summary {
    QString name, location;
    bool pasteEnabled = false;
    bool pasteFilled = false;  // the internal clipboard holds something
    bool offersMeasure = true;
    Metric size;
    // The pane's counts, only while the pane shows this folder.
    std::optional<Metric> folders, files, here;
    bool showsProgress = false;
    QString sectionCaption;
    bool creates = false;  // the folder is writable: the creating tiles are enabled
  };

  FolderInspector(InspectorObjects objects, QString directory, PaneModel& pane, bool composeOnly,
                  std::function<void()> onClose, QWidget* parent = nullptr);

  const QString& directory() const { return directory_; }
  // Another folder for the same panel: a running measurement stops and Calculate shows again.
  void setDirectory(const QString& directory);
  bool composeOnly() const { return composeOnly_; }

  bool writable() const;
  Summary summary() const;
  QList<Tile> tiles() const;
  const QList<DocumentTemplates::Kind>& kinds() const { return kinds_; }

  InspectorHeader* header() const { return header_; }
  CapsuleButton* pasteButton() const { return paste_; }
  SummaryStrip* strip() const { return strip_; }
  // "New Folder" first, then one tile per document kind.
  const QList<InspectorTile*>& newTiles() const { return newTiles_; }
  InspectorTile* tile(Action action) const;
  QWidget* actionGrid() const { return grid_; }
  const std::optional<QString>& failure() const { return failure_; }

  void pressPaste();
  void pressMeasure();
  void perform(Action action);
  // The name prompts; accepting one creates the folder or document.
  void promptFolder();
  void promptDocument(const DocumentTemplates::Kind& kind);

 private:
  void build();
  void refresh() override;
  void created(const FsResult<QString>& result, bool openIt);

  QString directory_;
  QPointer<PaneModel> pane_;
  bool composeOnly_;
  std::optional<QString> failure_;
  QList<DocumentTemplates::Kind> kinds_;

  InspectorHeader* header_ = nullptr;
  CapsuleButton* paste_ = nullptr;
  SummaryStrip* strip_ = nullptr;
  QList<QWidget*> summaryRows_;
  InspectorText* caption_ = nullptr;
  QList<InspectorTile*> newTiles_;
  QWidget* grid_ = nullptr;
  QList<QWidget*> gridRows_;
  QList<InspectorTile*> tiles_;
};

}  // namespace navrillo
