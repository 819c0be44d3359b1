// A small folder browser shown in a sidebar popover: one folder at a time, down into subfolders
// and back up to the folder it was opened on, files opened with their application, rows dragged
// out into a pane, and the shown folder handed to the active pane. It never changes files itself.
// Opened on a cloud mount (its provider's badge) or on any folder with a title.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "foundation/kit/cloud_icons.hpp"
#include "shell/detail/folder_list_model.hpp"
#include "tools/drag_drop.hpp"

class QListView;
class QStackedLayout;

namespace navrillo {

class AppState;
class LocalizationManager;
struct CloudMount;
class SymbolButton;
namespace detail {
class TextRow;
}  // namespace detail

class MountBrowser : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{500, 470};
  MountBrowser(const CloudMount& mount, AppState& app, LocalizationManager& texts, DragState& drag,
               QWidget* parent = nullptr);
  // The subtitle is the folder's parent path.
  MountBrowser(const QString& folder, const QString& title, AppState& app, LocalizationManager& texts,
               DragState& drag, QWidget* parent = nullptr);

  QString rootURL() const { return root_; }
  QString rootTitle() const { return title_; }
  const std::optional<QString>& rootSubtitle() const { return subtitle_; }
  const std::optional<CloudProvider>& provider() const { return provider_; }
  QString shownFolder() const { return current_.value_or(root_); }
  bool isAtRoot() const { return shownFolder() == root_; }
  const QList<FileItem>& entries() const { return model_.items(); }
  FolderListModel& model() { return model_; }
  QListView* list() const { return list_; }
  const std::optional<QString>& hovered() const { return hovered_; }

  QString breadcrumbLabel() const;
  QString footerCount() const;
  QWidget* upButton() const;
  QWidget* openInPaneButton() const { return openInPane_; }
  bool showsEmptyText() const;

  // Shows `folder`, empty until its listing arrives; a listing for a folder no longer shown is dropped.
  void load(QString folder);
  // A click on a row: a folder is entered, anything else opened with its application.
  void activate(const FileItem& item);
  void goUp();
  void openInPane();

  struct HeaderGeometry {
    QRectF badge, title;
    std::optional<QRectF> subtitle;
    QColor tint;
    double badgeOpacity;
  };
  HeaderGeometry headerGeometry() const;

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MountBrowser(QString root, QString title, std::optional<QString> subtitle,
               std::optional<CloudProvider> provider, AppState& app, LocalizationManager& texts,
               DragState& drag, QWidget* parent);
  void refreshChrome();

  QString root_, title_;
  std::optional<QString> subtitle_;
  std::optional<CloudProvider> provider_;
  AppState& app_;
  LocalizationManager& texts_;
  std::optional<QString> current_;
  // Numbers the reads, and the newest whose listing is shown: reads of one folder end in any order.
  quint64 reads_ = 0;
  quint64 shownRead_ = 0;
  std::optional<QString> hovered_;
  FolderListModel model_;
  bool loadedOnce_ = false;
  QWidget* header_;
  SymbolButton* up_;
  detail::TextRow* crumb_;
  QWidget* openInPane_;
  QListView* list_;
  detail::TextRow* empty_;
  QStackedLayout* stack_;
  detail::TextRow* count_;
};

}  // namespace navrillo
