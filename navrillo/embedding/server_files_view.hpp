// The two-sided server files browser placed over the web view for one server: the server's folder
// on one side, this computer's (or the team member's workspace) on the other, the file jobs below.
// Everything it shows comes from NativeServerFilesModel and the module's job queue; its texts are
// fixed English. NVLServerThemeRoot is server mode's root: the browser in the host's colours.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include "embedding/server_files_model.hpp"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QSplitter;
class QToolButton;

namespace navrillo {

class NativeFileJobCenter;
class ThemeManager;
namespace detail {
class ServerRowsModel;
class ServerJobsModel;
}  // namespace detail

// Modal questions in real dialogs, parented to the browser.
class ModalServerFilesDialogs : public ServerFilesDialogs {
 public:
  explicit ModalServerFilesDialogs(QWidget* parent) : parent_(parent) {}
  Collision askCollision(int count) override;
  std::optional<QString> askName(const QString& message, const QString& confirm,
                                 const QString& initial) override;
  bool confirmRemove(int count) override;
  bool confirmReplace(const QString& name) override;
  // The dialogs' counted sentences.
  static QString collisionDetail(int count);
  static QString removeTitle(int count);

 private:
  QPointer<QWidget> parent_;
};

// One side of the browser: title, folder, search field, toolbar, list and count.
class ServerFilesPane : public QWidget {
  Q_OBJECT
 public:
  ServerFilesPane(NativeServerFilesModel& model, bool remote, QString serverName, QWidget* parent = nullptr);

  struct Controls {
    QString title;
    bool transfer = false, newFolder = false, rename = false, remove = false;
    bool operator==(const Controls&) const = default;
  };
  Controls controls() const;
  // Why Transfer is off although files are selected (one over the size cap); empty otherwise.
  QString transferReason() const;
  int shownCount() const;

  QLabel* titleLabel() const { return title_; }
  QLabel* pathLabel() const { return path_; }
  QLineEdit* searchField() const { return search_; }
  QListView* list() const { return list_; }
  QToolButton* transferButton() const { return transfer_; }
  QToolButton* upButton() const { return up_; }
  QToolButton* newFolderButton() const { return newFolder_; }
  QToolButton* renameButton() const { return rename_; }
  QToolButton* removeButton() const { return remove_; }
  QLabel* countLabel() const { return count_; }
  void restyle();

 private:
  void bind();
  void update();
  void pushSelection();
  void pullSelection();

  NativeServerFilesModel& model_;
  const bool remote_;
  const QString serverName_;
  detail::ServerRowsModel* rows_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* up_ = nullptr;
  QLabel* path_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* transfer_ = nullptr;
  QToolButton* newFolder_ = nullptr;
  QToolButton* rename_ = nullptr;
  QToolButton* remove_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* count_ = nullptr;
  bool syncing_ = false;
};

class NativeServerFilesView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCompactWidth = 700;

  NativeServerFilesView(const QString& serverId, QString serverName, const QString& contextToken,
                        NativeFileJobCenter& jobs, QWidget* parent = nullptr);

  struct Layout {
    bool compact = false;
    bool showsRemote = true;
    bool showsLocal = true;
    bool operator==(const Layout&) const = default;
  };
  // Which panes a width shows: below 700 the picker's side alone, else both side by side.
  Layout placementFor(int width) const;

  struct RowLayout {
    QRectF icon, name, size;  // size empty for folders
  };
  static RowLayout rowLayout(const QRectF& rect, bool showsSize, bool rtl = false);
  struct JobRowLayout {
    QRectF label, state, cancel;  // cancel empty for a finished job
  };
  static JobRowLayout jobRowLayout(const QRectF& rect, bool finished, bool rtl = false);

  NativeServerFilesModel& model() { return *model_; }
  ServerFilesPane* pane(bool remote) const { return remote ? remotePane_ : localPane_; }
  QLabel* rightsLabel() const { return rights_; }
  QLabel* errorBanner() const { return banner_; }
  QProgressBar* busyIndicator() const { return busy_; }
  QToolButton* refreshButton() const { return refresh_; }
  QWidget* picker() const { return picker_; }
  QToolButton* pickerButton(bool remote) const { return remote ? pickRemote_ : pickLocal_; }
  QListView* jobList() const { return jobs_; }
  QLabel* jobHint() const { return jobHint_; }
  QToolButton* clearFinishedButton() const { return clear_; }
  // Replaces the modal dialogs (tests answer them).
  void setDialogs(ServerFilesDialogs* dialogs) { model_->setDialogs(dialogs); }
  void restyle();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void bind();
  void applyLayout();
  void updateHeader();
  void updateJobs();

  const QString serverName_;
  // The jobs between the two sides, listed under the panes.
  NativeFileJobCenter& center_;
  NativeServerFilesModel* model_ = nullptr;
  ModalServerFilesDialogs dialogs_;
  detail::ServerJobsModel* jobRows_ = nullptr;
  QWidget* header_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* rights_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QLabel* banner_ = nullptr;
  QWidget* picker_ = nullptr;
  QToolButton* pickRemote_ = nullptr;
  QToolButton* pickLocal_ = nullptr;
  QSplitter* split_ = nullptr;
  ServerFilesPane* remotePane_ = nullptr;
  ServerFilesPane* localPane_ = nullptr;
  QWidget* centre_ = nullptr;
  QLabel* centreTitle_ = nullptr;
  QLabel* limits_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* jobHint_ = nullptr;
  QListView* jobs_ = nullptr;
  int shownJobs_ = 0;
  bool shown_ = false;
};

// Server mode's root: the browser in the theme manager's palette, restyled whenever it changes.
class NVLServerThemeRoot : public QWidget {
  Q_OBJECT
 public:
  NVLServerThemeRoot(ThemeManager& theme, const QString& serverId, const QString& serverName,
                     const QString& contextToken, NativeFileJobCenter& jobs, QWidget* parent = nullptr);
  NativeServerFilesView* view() const { return view_; }
  ThemeManager& theme() const { return theme_; }

 private:
  void restyle();
  ThemeManager& theme_;
  NativeServerFilesView* view_ = nullptr;
};

}  // namespace navrillo
