// The Transfers tool's window: the file job queue (backups, downloads and server-file jobs) with
// each job's route, state, progress and a cancel button, and a button that clears the finished
// jobs; and the download tab, whose address field starts a download into the active pane's folder,
// with the list of downloads, their progress and a button that shows a saved file in the pane.
#pragma once

#include <QWidget>

#include "monitor_panels/panel_graph.hpp"

class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace navrillo {

class DetailPanelShell;
class DownloadListModel;
class JobListModel;
class PanelActionButton;
class PanelLabel;

class TransferDetailPanel : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { queue, download };
  static constexpr int kContentHeight = 320;

  explicit TransferDetailPanel(const PanelGraph& graph, QWidget* parent = nullptr);

  DetailPanelShell* shell() const { return shell_; }
  PanelActionButton* cancelAll() const;
  QListView* queue() const { return queue_; }
  JobListModel* jobs() const { return jobs_; }
  QPushButton* clearFinished() const { return clear_; }
  QLineEdit* address() const { return address_; }
  QPushButton* startButton() const { return start_; }
  PanelLabel* destination() const { return destination_; }
  PanelLabel* startError() const { return error_; }
  QListView* downloadList() const { return downloadList_; }
  DownloadListModel* downloadRows() const { return downloadRows_; }
  bool showsNoDownloads() const;
  void startDownload();

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void bind();
  QWidget* buildQueue();
  QWidget* buildDownloads();
  void refreshCounts();
  void refreshJobs();
  void refreshDownloads();
  void refreshDestination();
  QString activeFolder() const;

  PanelGraph graph_;
  int actionShown_ = -1;
  DetailPanelShell* shell_;
  QListView* queue_ = nullptr;
  JobListModel* jobs_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLineEdit* address_ = nullptr;
  QPushButton* start_ = nullptr;
  PanelLabel* destination_ = nullptr;
  PanelLabel* error_ = nullptr;
  QStackedWidget* downloadStack_ = nullptr;
  QListView* downloadList_ = nullptr;
  DownloadListModel* downloadRows_ = nullptr;
};

}  // namespace navrillo
