// The first-run welcome of a confined build: the logo, the feature list and one button that reads
// the Desktop, Documents and Downloads folders in turn (the reading is what makes a confined system
// ask for each while the user is at this screen) and then, when the home folder is not granted yet,
// asks for it through the bookmark store. A second button closes the screen without asking. The
// screen never records that it was shown: its presenter does, in `onDone`.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "foundation/bookmark_store.hpp"
#include "foundation/file_system.hpp"
#include "foundation/localization.hpp"

class QVBoxLayout;

namespace navrillo {

class AppLogoView;
class FeatureList;
class PanelLabel;
class SheetButton;

class AccessWelcome : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 480;
  // Reads one folder's entries off the main thread: their count, or nothing when it cannot.
  using FolderReader = std::function<std::optional<qsizetype>(const QString& folder)>;

  AccessWelcome(BookmarkStore& bookmarks, LocalizationManager& texts, std::function<void()> onDone,
                QWidget* parent = nullptr);
  void setFolderReader(FolderReader reader) { reader_ = std::move(reader); }

  bool isGranting() const { return granting_; }
  bool isGranted() const { return granted_; }
  SheetButton* grantButton() const { return grant_; }
  SheetButton* doneButton() const { return done_; }
  FeatureList* features() const { return features_; }

  // The grant button's action.
  void grant();

  // The fixed width, and the height its wrapped texts take at that width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent*) override;

 private:
  void readNext(qsizetype index);
  void finish();
  void refresh();

  BookmarkStore& bookmarks_;
  LocalizationManager& texts_;
  std::function<void()> onDone_;
  FolderReader reader_ = &FileSystemService::entryCount;
  bool granting_ = false;
  bool granted_ = false;

  PanelLabel* title_;
  PanelLabel* tagline_;
  FeatureList* features_;
  QVBoxLayout* featureBox_;
  PanelLabel* body_;
  SheetButton* grant_;
  SheetButton* done_;
};

}  // namespace navrillo
