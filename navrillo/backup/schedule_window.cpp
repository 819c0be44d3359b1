/*
 * Draws the backup jobs as a column of cards under a header and turns clicks on them into calls on
 * the schedule store. Signals from the store, the cloud accounts and the localization manager lead
 * to refresh() or refreshHeader(), which reread their sources and rewrite the labels. refresh()
 * keeps one JobCard per job id in cards_, reuses it while the job exists and moves it to the job's
 * place in the layout. New jobs and edits of old ones share openEditor(), whose sheet saves to the
 * store directly. Each card also records what it was last given in a CardState, which the query
 * methods at the end hand out.
 */
#include "backup/schedule_window.hpp"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/defaults.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/plain_text.hpp"
#include "foundation/kit/sheet_controls.hpp"

namespace navrillo {

namespace {

QString intervalText(const ScheduleInterval& interval, const LocalizationManager& texts) {
  // A minutes interval is built from its number; the other kinds have no number to show and are
  // looked up by their label key.
  if (interval.kind == ScheduleInterval::Kind::minutes)
    return QString::number(interval.minutes) + QStringLiteral(" dk");
  return texts.t(interval.labelKey());
}

// Exactly one path shows its last component, so "/home/a/Photos" gives "Photos"; three paths give
// the count text with 3, and an empty list gives it with 0. fileName() returns what follows the
// last slash, so a path needs to be stored without a trailing slash to show a name.
QString sourceText(const BackupJob& job, const LocalizationManager& texts) {
  if (job.sourcePaths.size() == 1) return QFileInfo(job.sourcePaths.first()).fileName();
  return texts.t(QStringLiteral("pane.itemCount"), {qlonglong(job.sourcePaths.size())});
}

// The button starts without text because JobCard::set() writes the label on each refresh, which is
// also how a language change reaches it.
SheetButton* miniButton(std::function<void()> action) {
  return new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::mini, std::move(action));
}

}  // namespace

// One job's card. It keeps the job as last shown, and every control acts on that copy.
class JobCard : public GlassSurface {
 public:
  // Builds the widgets once and leaves them blank; set() has to follow before the card shows a
  // job, and until then job_ is a default one. Widgets made without a parent get one when their
  // layout is installed on the card or on notice_, so Qt deletes them with the card.
  explicit JobCard(ScheduleWindow& window) : GlassSurface(GlassMaterial::headerView, 10), window_(window) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(7);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    mode_ = new SymbolView({}, 12, role(&Palette::accent), QSize(16, 16));
    name_ = new PanelLabel({}, kitFont(12.5, QFont::DemiBold), role(&Palette::textPrimary));
    // With the Ignored policy a long name does not count towards the card's minimum width. It gets
    // what the icon and the switch leave over instead of pushing the switch out of the fixed-width
    // window.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    switch_ = new SheetSwitch;
    // clicked fires only for the user's own action. set() calls setChecked(), which emits toggled
    // but not clicked, so a refresh does not write back into the store.
    connect(switch_, &QAbstractButton::clicked, this,
            [this](bool on) { window_.schedule_.setEnabled(job_, on); });
    title->addWidget(mode_);
    title->addWidget(name_, 1);
    title->addWidget(switch_);
    column->addLayout(title);

    auto* route = new QHBoxLayout;
    route->setSpacing(5);
    source_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textSecondary));
    arrow_ = new SymbolView(QStringLiteral("arrow.right"), 8, role(&Palette::textSecondary), QSize(10, 12));
    rest_ = new PanelLabel({}, kitFont(10.5), role(&Palette::textSecondary));
    rest_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    route->addWidget(source_);
    route->addWidget(arrow_);
    route->addWidget(rest_, 1);
    column->addLayout(route);

    // The icon and the text sit in one container so that a single setVisible() hides both, and the
    // column then gives the row no space.
    notice_ = new QWidget;
    auto* notice = new QHBoxLayout(notice_);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(5);
    notice->addWidget(
        new SymbolView(QStringLiteral("person.badge.key.fill"), 10, role(&Palette::disk), QSize(14, 14)), 0,
        Qt::AlignTop);
    noticeText_ = new PanelLabel({}, kitFont(10, QFont::Medium), role(&Palette::disk));
    noticeText_->setWrap(PanelLabel::Wrap::lines);
    notice->addWidget(noticeText_, 1);
    column->addWidget(notice_);

    auto* runs = new QHBoxLayout;
    runs->setSpacing(10);
    last_ = new PanelLabel({}, kitFont(9.5), role(&Palette::textTertiary));
    next_ = new PanelLabel({}, kitFont(9.5), role(&Palette::textTertiary));
    result_ = new PanelLabel({}, kitFont(9.5), role(&Palette::network));
    // An error message can be of any length, so this label takes only the width left by the two
    // run times and is cut in the middle.
    result_->setWrap(PanelLabel::Wrap::elideMiddle);
    result_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    runs->addWidget(last_);
    runs->addWidget(next_);
    runs->addWidget(result_, 1);
    column->addLayout(runs);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    run_ = miniButton([this] { window_.schedule_.run(job_); });
    rename_ = miniButton([this] { window_.openEditor(job_); });
    delete_ = miniButton([this] { window_.schedule_.remove(job_); });
    delete_->setDestructive(true);
    actions->addWidget(run_);
    actions->addWidget(rename_);
    actions->addStretch(1);
    actions->addWidget(delete_);
    column->addLayout(actions);
  }

  // Rewrites the labels and state_ from one job. refresh() calls it for new and reused cards
  // alike, so whatever the previous job state showed has to be cleared too: state_ restarts from
  // its defaults, and value_or(QString()) blanks a label whose value is gone.
  void set(const BackupJob& job) {
    job_ = job;
    const LocalizationManager& t = window_.texts_;
    const bool authorized = ScheduleWindow::isAuthorized(job);
    state_ = {};
    mode_->setSymbol(job.mode == ScheduleMode::launchd
                         ? QStringLiteral("gearshape.arrow.trianglehead.2.clockwise.rotate.90")
                         : QStringLiteral("app.badge.clock"));
    state_.modeIconAccent = job.isEnabled && !job.needsOwnerGrant();
    mode_->setColor(role(state_.modeIconAccent ? &Palette::accent : &Palette::textTertiary));
    name_->setText(job.name);
    state_.name = job.name;
    // An enabled job that belongs to another owner shows its switch off next to the owner notice,
    // while job.isEnabled itself stays as stored. Clicking the switch then asks the store to
    // enable the job.
    state_.switchOn = job.isEnabled && authorized;
    switch_->setChecked(state_.switchOn);

    source_->setText(sourceText(job, t));
    const QString dot = QStringLiteral(" · ");
    rest_->setText(job.targetName + dot + intervalText(job.interval, t) + dot + t.t(labelKey(job.mode)));
    state_.route = source_->text() + QStringLiteral(" → ") + rest_->text();

    state_.showsOwnerNotice = !authorized;
    notice_->setVisible(!authorized);
    noticeText_->setText(t.t(QStringLiteral("schedule.ownerGrantRequired")));

    state_.lastRun =
        t.t(QStringLiteral("schedule.lastRun")) + QStringLiteral(": ") + window_.runLabel(job.lastRun);
    last_->setText(state_.lastRun);
    // A disabled job has no next run whatever its interval says. The label is hidden in that case,
    // and also when nextRun() gives nothing for an enabled job.
    const auto next = job.isEnabled ? job.nextRun(window_.now_()) : std::nullopt;
    if (next)
      state_.nextRun =
          t.t(QStringLiteral("schedule.nextRun")) + QStringLiteral(": ") + Formatters::date(next, t.locale());
    next_->setVisible(next.has_value());
    next_->setText(state_.nextRun.value_or(QString()));
    // An error text wins over the success flag. Without an error only a flag that is true gives a
    // text, so a job with neither, or with a false flag alone, shows no result.
    if (job.lastError) {
      state_.result = t.t(QStringLiteral("schedule.lastResult.failed"), {*job.lastError});
      state_.resultIsFailure = true;
    } else if (job.lastSucceeded == true) {
      state_.result = t.t(QStringLiteral("schedule.lastResult.ok"));
    }
    result_->setText(state_.result.value_or(QString()));
    result_->setColor(role(state_.resultIsFailure ? &Palette::danger : &Palette::network));
    result_->setAlign(PanelLabel::Align::trailing);

    run_->setText(t.t(QStringLiteral("schedule.runNow")));
    rename_->setText(t.t(QStringLiteral("common.rename")));
    delete_->setText(t.t(QStringLiteral("schedule.delete")));
  }

  const ScheduleWindow::CardState& state() const { return state_; }
  // Names are matched exactly and any other string gives null. The button still belongs to the
  // card, so the pointer is dead once refresh() removes that job's card.
  QAbstractButton* control(const QString& which) const {
    if (which == QLatin1String("switch")) return switch_;
    if (which == QLatin1String("run")) return run_;
    if (which == QLatin1String("rename")) return rename_;
    if (which == QLatin1String("delete")) return delete_;
    return nullptr;
  }

 private:
  // JobCard is a friend of the window, which is how it reaches schedule_, texts_ and now_ through
  // this reference.
  ScheduleWindow& window_;
  BackupJob job_;
  ScheduleWindow::CardState state_;
  SymbolView* mode_;
  PanelLabel* name_;
  SheetSwitch* switch_;
  PanelLabel* source_;
  SymbolView* arrow_;
  PanelLabel* rest_;
  QWidget* notice_;
  PanelLabel* noticeText_;
  PanelLabel* last_;
  PanelLabel* next_;
  PanelLabel* result_;
  SheetButton* run_;
  SheetButton* rename_;
  SheetButton* delete_;
};

// Keeps references to the two stores and the localization manager, so all three have to outlive
// the window. The widget pointers have no initial value, and refresh() uses nearly all of them;
// that is why the connections and the first refresh() come after everything is built. now_ already
// has its default clock by then.
ScheduleWindow::ScheduleWindow(ScheduleStore& schedule, CloudAccountStore& cloud, LocalizationManager& texts,
                               JobEditor::ChooserFactory chooser, QWidget* parent)
    : QWidget(parent), schedule_(schedule), cloud_(cloud), texts_(texts), chooser_(std::move(chooser)) {
  setFixedSize(kSize);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new TintedCard(role(&Palette::sidebarBackground), 0, 1, 1);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(8);
  title_ = new PanelLabel({}, kitFont(14, QFont::DemiBold), role(&Palette::textPrimary));
  row->addWidget(title_);
  missed_ = new TintedCard(role(&Palette::disk), 8, 1, 1);
  auto* missed = new QHBoxLayout(missed_);
  missed->setContentsMargins(6, 2, 6, 2);
  missedLabel_ = new PanelLabel({}, kitFont(10), role(&Palette::textOnAccent));
  missed->addWidget(missedLabel_);
  row->addWidget(missed_);
  agent_ = new QWidget;
  auto* agent = new QHBoxLayout(agent_);
  agent->setContentsMargins(0, 0, 0, 0);
  agent->setSpacing(4);
  agentIcon_ = new SymbolView({}, 9, role(&Palette::network), QSize(12, 12));
  agentLabel_ = new PanelLabel({}, kitFont(10), role(&Palette::network));
  // The unavailable state shows a message of unknown length from the scheduler. The label
  // therefore takes only the leftover width, and refreshHeader() puts the same text in the tool
  // tip.
  agentLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  agent->addWidget(agentIcon_);
  agent->addWidget(agentLabel_, 1);
  row->addWidget(agent_, 1);
  // newJob() runs at the click, not here, so the draft takes the first target available at that
  // moment.
  new_ = new SheetButton({}, SheetButton::Style::prominent, SheetButton::Size::small,
                         [this] { openEditor(newJob()); });
  new_->setSymbol(QStringLiteral("plus"));
  // setDismiss() comes after construction, so the callback is looked up when the button is
  // pressed; without one the button does nothing.
  close_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small, [this] {
    if (dismiss_) dismiss_();
  });
  row->addWidget(new_);
  row->addWidget(close_);
  column->addWidget(header);
  column->addWidget(new PanelDivider);

  // The order of addWidget() fixes the page numbers: 0 is the empty state, 1 the card list.
  // refresh() and showsEmptyState() use these numbers directly, so a new page has to be added
  // after them.
  content_ = new QStackedWidget;
  auto* empty = new QWidget;
  auto* emptyColumn = new QVBoxLayout(empty);
  emptyColumn->setSpacing(8);
  emptyColumn->addStretch(1);
  emptySymbol_ =
      new SymbolView(QStringLiteral("calendar.badge.clock"), 30, role(&Palette::textTertiary), QSize(40, 40));
  emptyColumn->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
  emptyTitle_ = new PanelLabel({}, kitFont(13), role(&Palette::textSecondary));
  emptyHint_ = new PanelLabel({}, kitFont(11), role(&Palette::textTertiary));
  emptyHint_->setWrap(PanelLabel::Wrap::lines);
  emptyHint_->setFixedWidth(340);
  for (PanelLabel* l : {emptyTitle_, emptyHint_}) {
    l->setAlign(PanelLabel::Align::center);
    emptyColumn->addWidget(l, 0, Qt::AlignHCenter);
  }
  emptyColumn->addStretch(1);
  content_->addWidget(empty);
  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always there keeps the width for the cards the same when jobs are added or
  // removed, so their texts are not laid out anew at the moment scrolling becomes necessary.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* cards = new TintedCard(role(&Palette::windowBackground), 0, 1, 1);
  cardsLayout_ = new QVBoxLayout(cards);
  cardsLayout_->setContentsMargins(12, 12, 12, 12);
  cardsLayout_->setSpacing(8);
  // The stretch pushes the cards to the top and has to stay the last item. refresh() keeps it
  // there by inserting each card at its job's index, which lies before it.
  cardsLayout_->addStretch(1);
  scroll_->setWidget(cards);
  content_->addWidget(scroll_);
  column->addWidget(content_, 1);

  // Changes to jobs, language or direction touch the cards, and mounts and accounts decide which
  // targets exist, so these run the full refresh(). The missed count and the agent status appear
  // in the header alone and leave the cards untouched.
  connect(&schedule_, &ScheduleStore::jobsChanged, this, &ScheduleWindow::refresh);
  connect(&schedule_, &ScheduleStore::missedOnLaunchChanged, this, &ScheduleWindow::refreshHeader);
  connect(&schedule_, &ScheduleStore::agentStatusChanged, this, &ScheduleWindow::refreshHeader);
  connect(&cloud_, &CloudAccountStore::mountsChanged, this, &ScheduleWindow::refresh);
  connect(&cloud_, &CloudAccountStore::accountsChanged, this, &ScheduleWindow::refresh);
  connect(&texts_, &LocalizationManager::languageChanged, this, &ScheduleWindow::refresh);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &ScheduleWindow::refresh);
  refresh();
}

ScheduleWindow::~ScheduleWindow() = default;

void ScheduleWindow::paintEvent(QPaintEvent*) {
  // The palette is looked up at each paint, so new environment colours need no more than a repaint
  // here.
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

// Refreshes at once so that the next runs already shown are recomputed with the new clock. The
// function has to be callable, since set() calls it for every enabled job.
void ScheduleWindow::setNow(std::function<QDateTime()> now) {
  now_ = std::move(now);
  refresh();
}

// Asks for the current owner on every call, so the answer for one unchanged job can differ over
// time. A card shows the answer from its last set(). Both the owner id and the store path have to
// match; one alone is not enough.
bool ScheduleWindow::isAuthorized(const BackupJob& job) {
  return !job.needsOwnerGrant() && job.ownerId == NativeFileOwner::ownerId() &&
         job.ownerStorePath == NativeFileOwner::storePath();
}

// Returns a draft that the store does not know until the editor saves it. With no target available
// the target fields keep their defaults, and refreshHeader() disables the New button in that
// situation.
BackupJob ScheduleWindow::newJob() const {
  BackupJob job;
  job.name = texts_.t(QStringLiteral("schedule.new"));
  const QList<JobEditor::Choice> targets = availableTargets();
  if (!targets.isEmpty()) {
    job.target = targets.first().target;
    job.targetName = targets.first().label;
  }
  return job;
}

QString ScheduleWindow::runLabel(const std::optional<QDateTime>& date) const {
  if (!date) return texts_.t(QStringLiteral("schedule.never"));
  return Formatters::date(date, texts_.locale());
}

// sheet_ and editor_ are QPointers: they turn null by themselves when Qt deletes the dialog, so
// nothing has to reset them after a sheet closes.
std::optional<BackupJob> ScheduleWindow::editing() const {
  // A closed sheet lingers until its deferred deletion: it is not editing any more.
  if (!sheet_ || !editor_ || !sheet_->isVisible()) return std::nullopt;
  return editor_->job();
}

void ScheduleWindow::openEditor(const BackupJob& job) {
  // A second request while a sheet is showing is dropped, so an unsaved edit is not covered by
  // another sheet and sheet_ keeps naming the visible one.
  if (editing()) return;
  // sheetParent_ is a QPointer as well, so a parent that has been destroyed in the meantime falls
  // back to this view's own window.
  QWidget* owner = sheetParent_ ? sheetParent_.data() : window();
  // Window-modal, opened without a nested event loop. The sheet holds the store, not this view:
  // a popover that closed meanwhile still gets the edit saved.
  auto* sheet = new QDialog(owner);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // A dialog is a window of its own and by default inherits neither layout direction nor palette
  // from its parent, so both are handed over here.
  sheet->setLayoutDirection(texts_.layoutDirection());
  setEnvironmentPalette(sheet, environmentPalette(this));
  sheet->setPalette(widgetPalette(environmentPalette(this)));
  auto* box = new QVBoxLayout(sheet);
  box->setContentsMargins(0, 0, 0, 0);
  // The sheet always has the size the editor asks for, grows or shrinks with it and cannot be
  // resized by hand.
  box->setSizeConstraint(QLayout::SetFixedSize);
  // The callbacks capture this pointer and the guard instead of this view, so the store has to
  // stay alive until the sheet has closed.
  ScheduleStore* store = &schedule_;
  QPointer<QDialog> guard(sheet);
  auto* editor = new JobEditor(
      job,
      [store, guard](const BackupJob& edited) {
        store->upsert(edited);
        if (guard) guard->accept();
      },
      [guard] {
        if (guard) guard->reject();
      },
      cloud_, texts_, chooser_, sheet);
  box->addWidget(editor);
  // Told by the sheet itself: this view may be gone by then.
  connect(sheet, &QDialog::finished, sheet, [closed = sheetClosed_] {
    if (closed) closed();
  });
  sheet_ = sheet;
  editor_ = editor;
  sheet->open();
}

// Rereads everything from the stores and keeps no state of its own, so it may run at any time and
// in any order with the signals. An agent that is not registered is shown by hiding the badge.
void ScheduleWindow::refreshHeader() {
  title_->setText(texts_.t(QStringLiteral("schedule.title")));
  const int missed = schedule_.missedOnLaunch();
  missed_->setVisible(missed >= 1);
  missedLabel_->setText(texts_.t(QStringLiteral("schedule.missed"), {missed}));
  const BackgroundScheduler::Status& status = schedule_.agentStatus();
  using Kind = BackgroundScheduler::Status::Kind;
  agent_->setVisible(status.kind != Kind::notRegistered);
  // Starts with the colour of the registered state; only the approval and unavailable cases
  // replace it. Icon and label are coloured from the same variable below and so cannot disagree.
  QColor Palette::*color = &Palette::network;
  switch (status.kind) {
    case Kind::registered:
      agentIcon_->setSymbol(QStringLiteral("checkmark.circle.fill"));
      agentLabel_->setText(texts_.t(QStringLiteral("schedule.agent.on")));
      break;
    case Kind::requiresApproval:
      // Nothing on this system waits for the user's approval elsewhere; the state is named as is.
      agentIcon_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
      agentLabel_->setText(texts_.t(QStringLiteral("schedule.agent.approval")));
      color = &Palette::disk;
      break;
    case Kind::unavailable:
      agentIcon_->setSymbol(QStringLiteral("xmark.circle"));
      agentLabel_->setText(status.message);
      color = &Palette::danger;
      break;
    case Kind::notRegistered:
      agentLabel_->setText({});
      break;
  }
  agentIcon_->setColor(role(color));
  agentLabel_->setColor(role(color));
  agentLabel_->setToolTip(plainTip(agentLabel_->text()));
  new_->setText(texts_.t(QStringLiteral("schedule.new")));
  // newJob() fills its target from the first available one, so the button needs at least one.
  // Mount and account changes come through here by way of refresh() and switch it on or off.
  new_->setEnabled(!availableTargets().isEmpty());
  close_->setText(texts_.t(QStringLiteral("common.close")));
}

// Brings the cards in line with the store in two passes: first cards of vanished jobs go, then the
// remaining jobs are walked in order, and each card is created if needed, placed and filled.
void ScheduleWindow::refresh() {
  setLayoutDirection(texts_.layoutDirection());
  refreshHeader();
  const QList<BackupJob>& jobs = schedule_.jobs();
  QSet<QUuid> ids;
  for (const BackupJob& job : jobs) ids.insert(job.id);
  for (auto it = cards_.begin(); it != cards_.end();) {
    if (ids.contains(it.key())) {
      ++it;
      continue;
    }
    // Deleting the widget also takes it out of cardsLayout_, so the indexes used in the next loop
    // count only cards that stay. erase() returns the following entry, which is why the iterator
    // advances only for kept cards.
    delete it.value();
    it = cards_.erase(it);
  }
  for (qsizetype i = 0; i < jobs.size(); ++i) {
    // operator[] adds a null entry for an id not seen before, and the reference lets the new card
    // be stored straight into it. Ids have to be unique: two jobs with the same id would share one
    // card showing the later job.
    JobCard*& card = cards_[jobs[i].id];
    if (!card) card = new JobCard(*this);
    // Before step i, positions 0 to i-1 already hold the right cards. With cards A, B, C and jobs
    // C, A, card B is gone by now; step 0 moves C in front of A, step 1 puts A back at 1, and the
    // stretch remains last.
    cardsLayout_->removeWidget(card);
    cardsLayout_->insertWidget(int(i), card);
    card->set(jobs[i]);
  }
  content_->setCurrentIndex(jobs.isEmpty() ? 0 : 1);
  emptyTitle_->setText(texts_.t(QStringLiteral("schedule.empty")));
  emptyHint_->setText(texts_.t(availableTargets().isEmpty() ? QStringLiteral("backup.noTargets")
                                                            : QStringLiteral("schedule.empty.hint")));
}

std::optional<ScheduleWindow::CardState> ScheduleWindow::card(const QUuid& id) const {
  // value() gives null for an unknown id and, unlike operator[], adds no entry.
  const JobCard* c = cards_.value(id);
  if (!c) return std::nullopt;
  return c->state();
}

// Reads the order from the layout and not from the store, so it reports what refresh() really
// arranged. Each widget is traced back to its id by searching cards_; the stretch has no widget
// and drops out at the cast.
QList<QUuid> ScheduleWindow::cardOrder() const {
  QList<QUuid> out;
  for (int i = 0; i < cardsLayout_->count(); ++i)
    if (auto* c = dynamic_cast<JobCard*>(cardsLayout_->itemAt(i)->widget())) {
      for (auto it = cards_.begin(); it != cards_.end(); ++it)
        if (it.value() == c) out.append(it.key());
    }
  return out;
}

std::optional<QString> ScheduleWindow::missedText() const {
  // isHidden() tells whether the badge itself was hidden. isVisible() would also be false while
  // the window has not been shown yet, and the text would then be missing for the wrong reason.
  return missed_->isHidden() ? std::nullopt : std::optional<QString>(missedLabel_->text());
}

std::optional<QString> ScheduleWindow::agentText() const {
  return agent_->isHidden() ? std::nullopt : std::optional<QString>(agentLabel_->text());
}

bool ScheduleWindow::showsEmptyState() const {
  return content_->currentIndex() == 0;
}

QString ScheduleWindow::emptyHint() const {
  return emptyHint_->text();
}

QAbstractButton* ScheduleWindow::cardControl(const QUuid& id, const QString& which) const {
  const JobCard* c = cards_.value(id);
  return c ? c->control(which) : nullptr;
}

}  // namespace navrillo
