// What the browser layout presents over itself: the share server's sheet while the server is open,
// the first-run folder-access welcome while a confined build still needs a grant and has not shown
// it, the get-info sheet of the item the application state names, and the ribbon's settings panel
// and schedule window with the job editor's folder chooser. Each sheet is a window-modal dialog
// opened without a nested event loop; its shown state follows the store's flag, and closing it
// writes the flag back.
#include <QVBoxLayout>

#include "backup/schedule_window.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/kit/environment.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "shell/content_view.hpp"
#include "shell/folder_chooser.hpp"
#include "shell/settings_panel.hpp"
#include "tools/share_server.hpp"
#include "windows/access_welcome.hpp"
#include "windows/share_panel.hpp"

namespace navrillo {

namespace {

// A window-modal dialog around `content`, in the layout's palette and direction.
QDialog* sheetAround(QWidget* owner, QWidget* content, Qt::LayoutDirection direction) {
  auto* sheet = new QDialog(owner);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setLayoutDirection(direction);
  const Palette palette = environmentPalette(owner);
  setEnvironmentPalette(sheet, palette);
  sheet->setPalette(widgetPalette(palette));
  auto* box = new QVBoxLayout(sheet);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSizeConstraint(QLayout::SetFixedSize);
  content->setParent(sheet);
  box->addWidget(content);
  return sheet;
}

}  // namespace

void ContentView::hostSheets() {
  connect(&graph_.share, &LocalShareServer::changed, this, &ContentView::followShare);
  followShare();
  connect(&graph_.bookmarks, &BookmarkStore::grantedRootsChanged, this, &ContentView::followWelcome);
  followWelcome();
}

void ContentView::followShare() {
  LocalShareServer* share = &graph_.share;
  const bool open = share->isOpen();
  if (!open) {
    if (shareSheet_) shareSheet_->close();
    return;
  }
  if (shareSheet_) return;
  // Built anew at each presentation, so the copied link's mark starts empty.
  shareSheet_ = sheetAround(this, new SharePanel(*share, texts_), layoutDirection());
  connect(shareSheet_, &QDialog::finished, share, [share] { share->setOpen(false); });
  shareSheet_->open();
}

void ContentView::followWelcome() {
  BookmarkStore& bookmarks = graph_.bookmarks;
  const bool wanted = bookmarks.needsGrant() && !defaults_.accessWelcomeShown();
  if (!wanted || welcomeSheet_) return;
  auto done = [this] {
    defaults_.setAccessWelcomeShown(true);
    if (welcomeSheet_) welcomeSheet_->accept();
    // What the grant opened shows in both panes at once.
    if (PaneModel* left = app_.left()) left->reload();
    if (PaneModel* right = app_.right()) right->reload();
  };
  welcomeSheet_ = sheetAround(this, new AccessWelcome(bookmarks, texts_, done), layoutDirection());
  // Closed some other way (Escape): the welcome counts as shown all the same.
  connect(welcomeSheet_, &QDialog::rejected, this, [this] { defaults_.setAccessWelcomeShown(true); });
  welcomeSheet_->open();
}

void ContentView::syncInfoSheet() {
  const std::optional<FileItem>& target = app_.infoTarget();
  if (!target) {
    if (infoSheet_ && infoSheet_->isVisible()) infoSheet_->close();
    return;
  }
  if (infoSheet_) {
    // Asked again for another item while open: the same sheet shows that one.
    if (infoSheet_->item().url != target->url) infoSheet_->setItem(*target);
    return;
  }
  auto* sheet = new InfoSheet(*target, texts_, this);
  decorate(sheet);
  infoSheet_ = sheet;
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (infoSheet_ == sheet) infoSheet_ = nullptr;
    if (app_.infoTarget()) app_.setInfoTarget(std::nullopt);
  });
  sheet->open();
}

void ContentView::hostTools() {
  // The settings panel, made anew at each opening; it has no state of its own to keep.
  ribbon_->setToolContent(QStringLiteral("settings"), [this]() -> QWidget* {
    return new NVLSettingsPanel(texts_, app_, graph_.metrics);
  });
  ribbon_->setToolContent(QStringLiteral("schedule"), [this]() -> QWidget* {
    ScheduleStore& schedule = graph_.schedule;
    CloudAccountStore& cloud = graph_.cloud;
    LocalizationManager& texts = texts_;
    auto chooser = [&texts, &cloud](const QString& title, bool allowsFiles, bool allowsMultiple,
                                    const QString& start, std::function<void(QList<QString>)> onPick,
                                    std::function<void()> onCancel) -> QWidget* {
      return new FolderChooser(title, allowsFiles, allowsMultiple, start, std::move(onPick),
                               std::move(onCancel), texts, cloud);
    };
    auto* window = new ScheduleWindow(schedule, cloud, texts, chooser);
    window->setDismiss([this] { app_.setShowSchedule(false); });
    // The editor's sheet stands over the browser window: the popover closes when the sheet takes
    // the clicks, and comes back with the saved job once the sheet has closed.
    window->setSheetParent(this);
    window->setSheetClosed([this] { app_.setShowSchedule(true); });
    return window;
  });
}

}  // namespace navrillo
