// The module's own picker for local folders and, when the caller allows it, files: a panel of fixed
// width that a feature places beside its own content (the backup job editor, for its sources and
// its destination). A header with the caller's title, an up button and the shown folder's path; a
// strip of shortcut chips (the standard folders and the cloud-drive folders found here); the
// listing; a footer with the selection hint, Cancel and Choose. It never closes itself: the
// presenter removes it when a callback fires.
#pragma once

#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "shell/detail/folder_list_model.hpp"

class QHBoxLayout;
class QListView;
class QStackedLayout;

namespace navrillo {

class CloudAccountStore;
class LocalizationManager;
class SymbolButton;
namespace detail {
class TextRow;
}  // namespace detail

class FolderChooser : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 330;
  struct Place {
    QString url, name, symbol;
    bool operator==(const Place&) const = default;
  };
  enum class Listing { loading, failed, empty, listed };

  FolderChooser(QString title, bool allowsFiles, bool allowsMultiple, QString start,
                std::function<void(QList<QString>)> onPick, std::function<void()> onCancel,
                LocalizationManager& texts, CloudAccountStore& cloud, QWidget* parent = nullptr);

  // Where the job editor opens it: the folder of the last source path (home when none), and the
  // destination's folder when the destination is one on this computer (else home). Neither looks at
  // the disk: a folder that has gone shows its failure in the listing, from where up still works.
  static QString startForSource(const QStringList& sourcePaths);
  static QString startForDestination(const std::optional<QString>& localFolder);

  QString directory() const { return directory_; }
  const QList<FileItem>& items() const { return model_.items(); }
  const QSet<QString>& selection() const { return selection_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<QString>& failure() const { return failure_; }
  Listing listing() const;
  QList<Place> places() const;
  // The chip whose folder is shown, by exact path.
  std::optional<Place> highlightedPlace() const;
  QString headerPath() const;
  QString status() const;
  bool canGoUp() const;
  QListView* list() const { return list_; }
  QWidget* upButton() const;
  QWidget* chooseButton() const { return choose_; }
  QWidget* cancelButton() const { return cancel_; }
  QList<QWidget*> chips() const { return chips_; }

  void goTo(const QString& folder);
  void goUp();
  void toggle(const FileItem& entry);
  void pick();

  // A row's enter button (navigable entries only), in the row's rectangle.
  static std::optional<QRectF> enterButton(QRectF row, bool navigable, bool rtl);

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void load(const QString& folder);
  void rebuildChips();
  void refresh();

  QString title_;
  bool allowsFiles_, allowsMultiple_;
  QString start_;
  std::function<void(QList<QString>)> onPick_;
  std::function<void()> onCancel_;
  LocalizationManager& texts_;
  CloudAccountStore& cloud_;
  QString directory_;
  FolderListModel model_;
  QSet<QString> selection_;
  bool isLoading_ = false;
  std::optional<QString> failure_;
  qint64 token_ = 0;
  bool started_ = false;

  SymbolButton* up_;
  detail::TextRow* path_;
  QHBoxLayout* chipRow_;
  QList<QWidget*> chips_;
  QStackedLayout* stack_;
  QWidget* loadingPage_;
  QWidget* failurePage_;
  detail::TextRow* failureText_;
  detail::TextRow* emptyPage_;
  QListView* list_;
  detail::TextRow* status_;
  QWidget* cancel_;
  QWidget* choose_;
};

}  // namespace navrillo
