/*
 * Shows the state of a local share server and turns clicks into calls on it. The panel keeps no
 * item list of its own, only widgets and the id of the last copied link. When the server or the
 * language changes, a signal runs refresh(), which rewrites the texts, matches the row widgets to
 * the server's items and picks the list or the empty page. Copying a link does not go through that
 * signal, so copyLink() calls refresh() itself. Rows use the panel's private server, texts and
 * copied id as a friend, and the public accessors report what the widgets currently hold.
 */
#include "windows/share_panel.hpp"

#include <QClipboard>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/file_system.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/sheet_controls.hpp"

namespace navrillo {

namespace {

// Keeps the kit font's other settings and swaps the family for the system's fixed one; the style
// hint steers Qt to another monospaced font if that family cannot be matched.
QFont shareMonospaced(double size) {
  QFont f = kitFont(size);
  f.setFamily(QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  f.setStyleHint(QFont::Monospace);
  return f;
}

// The item's icon, 22 points square.
class ShareItemIcon : public QWidget {
 public:
  ShareItemIcon() { setFixedSize(22, 22); }
  void set(const SharedItem& item) {
    // Starting from a fresh FileItem keeps fields of an earlier item from lingering, since just
    // the three below are filled in.
    item_ = FileItem();
    item_.url = item.url;
    item_.name = item.name();
    item_.isDirectory = item.isDirectory;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintItemIcon(p, item_, QRectF(rect()), environmentPalette(this).textTertiary);
  }

 private:
  FileItem item_;
};

// One line that is cut in its middle while it shows, and holds the whole text to be selected and
// copied once it has the focus.
class ShareLinkLine : public QLineEdit {
 public:
  ShareLinkLine() {
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setTextMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    // The ignored width lets the layout make the line narrower than its text, so a long link is
    // cut instead of widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // The colour is kept as a pointer to a palette member and looked up at each paint, so a theme
  // change needs no new call. full_ must be set before show_(), which derives the visible text
  // from it.
  void setLine(const QString& text, QColor Palette::*color, const QFont& font) {
    full_ = text;
    color_ = color;
    setFont(font);
    // The edit keeps a little room around its text; descenders and underscores need it.
    setFixedHeight(QFontMetrics(font).height() + 4);
    show_();
  }
  QString full() const { return full_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, environmentPalette(this).*color_);
    // setPalette() schedules another paint, so it runs only when the colour differs; without the
    // test each paint would ask for the next.
    if (pal != palette()) setPalette(pal);
    QLineEdit::paintEvent(e);
  }
  void resizeEvent(QResizeEvent* e) override {
    QLineEdit::resizeEvent(e);
    show_();
  }
  void focusInEvent(QFocusEvent* e) override {
    // The whole text goes in before the base class handles the focus, so the cursor and selection
    // work on the full link and not on the cut one.
    QLineEdit::setText(full_);
    QLineEdit::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    show_();
  }

 private:
  // Picks the visible text by focus: whole while focused, otherwise cut to the width less 4
  // points. A width of 104 leaves 100 for the text, and std::max keeps a width below 4 from going
  // negative.
  void show_() {
    if (hasFocus()) {
      QLineEdit::setText(full_);
      return;
    }
    QLineEdit::setText(QFontMetrics(font()).elidedText(full_, Qt::ElideMiddle, std::max(0, width() - 4)));
    // setText() puts the cursor at the end, which could scroll the line; position 0 keeps its
    // start in view.
    setCursorPosition(0);
  }
  QString full_;
  QColor Palette::*color_ = &Palette::textTertiary;
};

}  // namespace

// The widget for one shared item. refresh() creates it for a new id, refills it through set() on
// each run and deletes it when the id is gone, so it must not be held across a refresh.
class ShareRow : public QWidget {
 public:
  explicit ShareRow(SharePanel& panel) : panel_(panel) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(10);
    icon_ = new ShareItemIcon;
    row->addWidget(icon_);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    name_ = new PanelLabel({}, kitFont(12, QFont::Medium), role(&Palette::textPrimary));
    name_->setWrap(PanelLabel::Wrap::elideMiddle);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    detail_ = new ShareLinkLine;
    text->addWidget(name_);
    text->addWidget(detail_);
    row->addLayout(text, 1);
    row->addSpacing(8);
    downloads_ = new PanelLabel({}, kitFont(10), role(&Palette::textTertiary));
    row->addWidget(downloads_);
    // The handler reads item_ at the click rather than a copy from construction, so a refilled row
    // copies the link of its current item.
    copy_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small,
                            [this] { panel_.copyLink(item_); });
    row->addWidget(copy_);
    remove_ = new SheetButton({}, SheetButton::Style::plain, SheetButton::Size::small, [this] {
      // The item as shown: removing goes by its token.
      panel_.share_.remove(item_);
    });
    remove_->setSymbol(QStringLiteral("xmark.circle.fill"));
    remove_->setTitleColor(role(&Palette::textTertiary));
    remove_->setTitleSize(11);
    row->addWidget(remove_);
  }

  // Refills the row for new and kept rows alike, so each part is set again whatever it showed
  // before. Whether the server gives a link decides the detail line's text, colour and font, and
  // whether the copy button shows.
  void set(const SharedItem& item) {
    item_ = item;
    const LocalizationManager& t = panel_.texts_;
    const std::optional<QString> link = panel_.share_.link(item);
    icon_->set(item);
    name_->setText(item.name());
    isLink_ = link.has_value();
    detail_->setLine(link ? *link : QFileInfo(item.url).absolutePath(),
                     link ? &Palette::accent : &Palette::textTertiary,
                     link ? shareMonospaced(10) : kitFont(10));
    // A count of 0 hides the label, 1 or more shows it. The text is written either way, so a
    // reader has to check the hidden flag first, as state() does.
    downloads_->setVisible(item.downloads >= 1);
    downloads_->setText(t.t(QStringLiteral("share.downloads"), {qlonglong(item.downloads)}));
    copy_->setVisible(link.has_value());
    // While copied_ is empty it equals no id, so the rows offer to copy until a first link has
    // been copied.
    copy_->setText(
        t.t(panel_.copied_ == item.id ? QStringLiteral("share.copied") : QStringLiteral("share.copy")));
    remove_->setToolTip(t.t(QStringLiteral("share.remove")));
  }

  // Reads most values back from the widgets, so the result follows what is displayed. The detail
  // comes from full() because the line's own text may be cut. isHidden() reflects the row's own
  // setVisible() calls, so it also answers correctly while the panel is off screen.
  SharePanel::RowState state() const {
    SharePanel::RowState s;
    s.id = item_.id;
    s.name = name_->text();
    s.detail = detail_->full();
    s.isLink = isLink_;
    if (!downloads_->isHidden()) s.downloads = downloads_->text();
    if (!copy_->isHidden()) s.copyTitle = copy_->text();
    return s;
  }
  SheetButton* copyButton() const { return copy_; }
  SheetButton* removeButton() const { return remove_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(0, height() - 1, width(), 1), environmentPalette(this).separator);
  }

 private:
  SharePanel& panel_;
  SharedItem item_;
  bool isLink_ = false;
  ShareItemIcon* icon_;
  PanelLabel* name_;
  ShareLinkLine* detail_;
  PanelLabel* downloads_;
  SheetButton* copy_;
  SheetButton* remove_;
};

// Builds header, notices, list and footer with empty texts. The refresh() at the end fills them,
// so it has to stay after the creation of the last widget it touches.
SharePanel::SharePanel(LocalShareServer& share, LocalizationManager& texts, QWidget* parent)
    : QWidget(parent), share_(share), texts_(texts) {
  setFixedSize(kSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(16, 12, 16, 12);
  headerRow->setSpacing(10);
  headerRow->addWidget(new SymbolView(QStringLiteral("antenna.radiowaves.left.and.right"), 15,
                                      role(&Palette::accent), QSize(20, 20)));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = new PanelLabel({}, kitFont(13, QFont::DemiBold), role(&Palette::textPrimary));
  state_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textTertiary));
  titles->addWidget(title_);
  titles->addWidget(state_);
  headerRow->addLayout(titles, 1);
  // Decides by the server's state at the click, not by the button's title, which changes only in
  // refresh().
  startStop_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small, [this] {
    if (share_.isRunning())
      share_.stop();
    else
      share_.start();
  });
  // Clears the server's open flag and leaves the rest to whoever watches it; the panel does not
  // hide itself here.
  close_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small,
                           [this] { share_.setOpen(false); });
  headerRow->addWidget(startStop_);
  headerRow->addWidget(close_);
  column->addWidget(header);
  column->addWidget(new PanelDivider);

  auto* status = new QVBoxLayout;
  status->setContentsMargins(16, 16, 16, 16);
  status->setSpacing(6);
  error_ = new PanelLabel({}, kitFont(11), role(&Palette::danger));
  error_->setWrap(PanelLabel::Wrap::lines);
  status->addWidget(error_);
  auto* readOnlyRow = new QHBoxLayout;
  readOnlyRow->setSpacing(6);
  readOnlyRow->addWidget(
      new SymbolView(QStringLiteral("doc.text"), 10, role(&Palette::network), QSize(12, 14)));
  readOnly_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textSecondary));
  readOnly_->setWrap(PanelLabel::Wrap::lines);
  readOnlyRow->addWidget(readOnly_, 1);
  status->addLayout(readOnlyRow);
  disclosure_ = new PanelLabel({}, kitFont(11), role(&Palette::textSecondary));
  hint_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textTertiary));
  for (PanelLabel* l : {disclosure_, hint_}) {
    l->setWrap(PanelLabel::Wrap::lines);
    status->addWidget(l);
  }
  column->addLayout(status);
  column->addWidget(new PanelDivider);

  // The order of adding fixes the page numbers: 0 is the empty text, 1 the list. refresh() and
  // showsEmptyState() rely on them.
  listStack_ = new QStackedWidget;
  empty_ = new PanelLabel({}, kitFont(12), role(&Palette::textTertiary));
  empty_->setAlign(PanelLabel::Align::center);
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  listStack_->addWidget(empty_);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always there keeps the row width constant as items come and go, so links are not
  // cut anew when the list starts to overflow.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* rowsBox = new TintedCard(role(&Palette::windowBackground), 0, 1, 1);
  rowsLayout_ = new QVBoxLayout(rowsBox);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // The stretch takes up the spare height below the rows. refresh() inserts at indexes from 0 up,
  // so it stays last and the rows stay at the top.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(rowsBox);
  listStack_->addWidget(scroll_);
  column->addWidget(listStack_, 1);
  column->addWidget(new PanelDivider);

  auto* footer = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(16, 8, 16, 8);
  address_ = new PanelLabel({}, shareMonospaced(10), role(&Palette::textTertiary));
  count_ = new PanelLabel({}, kitFont(10), role(&Palette::textTertiary));
  footerRow->addWidget(address_);
  footerRow->addStretch(1);
  footerRow->addWidget(count_);
  column->addWidget(footer);

  connect(&share_, &LocalShareServer::changed, this, &SharePanel::refresh);
  connect(&texts_, &LocalizationManager::languageChanged, this, &SharePanel::refresh);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &SharePanel::refresh);
  refresh();
}

// rows_ only points at the rows. The box inside the scroll area became their parent on insertion,
// and Qt deletes them with it.
SharePanel::~SharePanel() = default;

void SharePanel::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

// Rewrites the whole sheet from the server and the current language. It takes no hint of what
// changed, so it can be run at any time after construction.
void SharePanel::refresh() {
  setLayoutDirection(texts_.layoutDirection());
  const bool running = share_.isRunning();
  title_->setText(texts_.t(QStringLiteral("share.title")));
  state_->setText(texts_.t(running ? QStringLiteral("share.running") : QStringLiteral("share.stopped")));
  state_->setColor(role(running ? &Palette::network : &Palette::textTertiary));
  startStop_->setText(texts_.t(running ? QStringLiteral("share.stop") : QStringLiteral("share.start")));
  startStop_->setEnabled(!share_.items().isEmpty());
  close_->setText(texts_.t(QStringLiteral("common.close")));
  const auto& error = share_.lastError();
  error_->setVisible(error.has_value());
  // One known error code has its own sentence; other error text is inserted into the general
  // failure message. Without an error the old text stays in the hidden label, which is why
  // errorText() checks the flag.
  if (error)
    error_->setText(*error == QLatin1String("random_token_failed")
                        ? texts_.t(QStringLiteral("share.randomFailed"))
                        : texts_.t(QStringLiteral("share.failed"), {*error}));
  readOnly_->setText(texts_.t(QStringLiteral("share.readOnly")));
  disclosure_->setText(texts_.t(QStringLiteral("share.httpDisclosure")));
  hint_->setText(texts_.t(QStringLiteral("share.hint")));

  // Rows by token: a row that stays keeps its widget (and a selection in its link).
  const QList<SharedItem>& items = share_.items();
  QSet<QString> ids;
  for (const SharedItem& item : items) ids.insert(item.id);
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (ids.contains(it.key())) {
      ++it;
      continue;
    }
    // Deleting the widget also takes it out of its layout. erase() returns the next entry, so the
    // loop advances only in the other branch.
    delete it.value();
    it = rows_.erase(it);
  }
  for (qsizetype i = 0; i < items.size(); ++i) {
    // The lookup inserts a null pointer for an unknown id, and the reference lets the new row be
    // stored straight into the map.
    ShareRow*& row = rows_[items[i].id];
    if (!row) row = new ShareRow(*this);
    // Taking the row out and putting it back at i makes the layout follow the server's order. With
    // rows A, B and items C, A, B, step 0 puts C first, and steps 1 and 2 put A and B back behind
    // it.
    rowsLayout_->removeWidget(row);
    rowsLayout_->insertWidget(int(i), row);
    row->set(items[i]);
  }
  listStack_->setCurrentIndex(items.isEmpty() ? 0 : 1);
  empty_->setText(texts_.t(QStringLiteral("share.noItems")));

  // Guards the dereference below: the address is read only while the server runs and has one.
  const bool showsAddress = running && share_.address().has_value();
  address_->setVisible(showsAddress);
  address_->setText(showsAddress ? *share_.address() + QStringLiteral(":") + QString::number(share_.port())
                                 : QString());
  count_->setText(texts_.t(QStringLiteral("share.items")) + QStringLiteral(" · ") +
                  QString::number(items.size()));
}

// Asks the server for the link again at the click. Without one, the clipboard and the copied mark
// stay as they were.
void SharePanel::copyLink(const SharedItem& item) {
  const auto link = share_.link(item);
  if (!link) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(*link);
  // Must be set before refresh(), where the rows compare their id with it: this row then shows the
  // copied title and the previous one goes back to the normal title.
  copied_ = item.id;
  refresh();
}

// Walks the server's items because the hash has no useful order; an item that has no row yet is
// left out.
QList<SharePanel::RowState> SharePanel::rows() const {
  QList<RowState> out;
  for (const SharedItem& item : share_.items())
    if (const ShareRow* row = rows_.value(item.id)) out.append(row->state());
  return out;
}

QString SharePanel::stateText() const {
  return state_->text();
}

std::optional<QString> SharePanel::errorText() const {
  return error_->isHidden() ? std::nullopt : std::optional<QString>(error_->text());
}

QStringList SharePanel::notices() const {
  return {readOnly_->text(), disclosure_->text(), hint_->text()};
}

std::optional<QString> SharePanel::footerAddress() const {
  return address_->isHidden() ? std::nullopt : std::optional<QString>(address_->text());
}

QString SharePanel::footerCount() const {
  return count_->text();
}

bool SharePanel::showsEmptyState() const {
  return listStack_->currentIndex() == 0;
}

// Gives null for an id without a row, since value() yields a null pointer for a missing key.
SheetButton* SharePanel::copyButton(const QString& id) const {
  const ShareRow* row = rows_.value(id);
  return row ? row->copyButton() : nullptr;
}

SheetButton* SharePanel::removeButton(const QString& id) const {
  const ShareRow* row = rows_.value(id);
  return row ? row->removeButton() : nullptr;
}

}  // namespace navrillo
