// The ranked process list the CPU, power and disk panels share: the engine's rows in its order,
// keyed by process id, each a panel row with the process's name, executable path and formatted
// value and a reveal button; a context menu quits or force quits through the ribbon's confirmation
// (or, where quitting is not allowed, opens the desktop's system monitor). An empty list shows the
// panel's note instead.
#pragma once

#include <QListView>
#include <QStackedWidget>

#include "foundation/keyed_list_model.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/metrics.hpp"
#include "monitor_panels/panel_file_row.hpp"
#include "monitor_panels/panel_graph.hpp"

namespace navrillo {

class RankedProcessModel : public KeyedListModel<RankedProcess, qint32> {
 public:
  RankedProcessModel(QString symbol, QObject* parent = nullptr);
  QVariant data(const QModelIndex& index, int role) const override;

 protected:
  qint32 keyOf(const RankedProcess& row) const override { return row.id(); }

 private:
  QString symbol_;
};

class RankedProcessList : public QStackedWidget {
  Q_OBJECT
 public:
  struct MenuItem {
    QString title;
    bool destructive = false;
    std::function<void()> action;
    // Why the item is disabled; empty while it can run.
    QString unavailable = {};
  };

  RankedProcessList(const PanelGraph& graph, QString symbol, PaletteColor tint, const QString& emptyText,
                    QuitRequest onRequestQuit, QWidget* parent = nullptr);
  void setProcesses(const QList<RankedProcess>& processes);
  const QList<RankedProcess>& processes() const { return model_->rows(); }
  bool showsEmptyNote() const { return currentWidget() != view_; }
  QListView* view() const { return view_; }
  PanelLabel* emptyNote() const { return empty_; }
  RankedProcessModel* model() const { return model_; }
  // The context menu of a row, as offered.
  QList<MenuItem> menuFor(int row) const;

 private:
  void showMenu(const QPoint& at);

  PanelGraph graph_;
  QuitRequest onRequestQuit_;
  RankedProcessModel* model_;
  QListView* view_;
  PanelLabel* empty_;
};

class DetailPanelShell;

// The header action of a panel that ranks processes: "Quit <first>" (danger) when there is a first
// process and quitting is allowed, else "Open System Monitor". `key` remembers what is shown, so a
// sample that changes neither keeps the same button.
void showQuitTopAction(DetailPanelShell& shell, QString& key, const QList<RankedProcess>& ranked,
                       const PanelGraph& graph, const QuitRequest& onRequestQuit);

// The panels' shared list setup: no frame or background, `verticalPadding` above and below the
// rows, smooth scrolling, hover tracking, no selection.
void preparePanelList(QListView* view, int verticalPadding);

}  // namespace navrillo
