/*
 * Edits a working copy of one backup job in a fixed-width form, with a file chooser that opens
 * beside it. User input goes through the setters, which change the job and end in refresh, and
 * refresh writes the whole job back into the widgets, so the job and not the widgets holds the
 * truth. Source rows are the exception: rebuildSources makes them, and it has to follow each
 * change to the source list. Changes in the cloud store or the language also lead to refresh. The
 * caller sees the edited job only when save finds nothing to refuse.
 */
#include "backup/job_editor.hpp"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/defaults.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/sheet_controls.hpp"

namespace navrillo {

namespace {

// The positions matter: repeatKeyOf and setRepeat take index 3 as the custom repeat, and refresh
// pairs its label list with the buttons made in this order.
const QStringList kRepeatKeys{QStringLiteral("hourly"), QStringLiteral("daily"), QStringLiteral("weekly"),
                              QStringLiteral("custom")};

// The kind alone decides, not the length: an interval of the minutes kind holding 60 still gives
// the custom key, not the hourly one.
QString repeatKeyOf(const ScheduleInterval& interval) {
  switch (interval.kind) {
    case ScheduleInterval::Kind::hourly:
      return kRepeatKeys[0];
    case ScheduleInterval::Kind::daily:
      return kRepeatKeys[1];
    case ScheduleInterval::Kind::weekly:
      return kRepeatKeys[2];
    case ScheduleInterval::Kind::minutes:
      break;
  }
  return kRepeatKeys[3];
}

// A source's line: the folder symbol, the path cut in its middle and the button that removes it.
QWidget* sourceRow(const QString& path, std::function<void()> remove) {
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(5);
  line->addWidget(new SymbolView(QStringLiteral("folder"), 10, role(&Palette::textTertiary), QSize(14, 16)));
  auto* text = new PanelLabel(path, kitFont(10.5), role(&Palette::textPrimary));
  text->setWrap(PanelLabel::Wrap::elideMiddle);
  // Ignoring the label's own width lets a long path be cut to the space left in the row instead of
  // pushing the form wider.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  line->addWidget(text, 1);
  auto* minus = new SheetButton({}, SheetButton::Style::plain, SheetButton::Size::mini, std::move(remove));
  minus->setSymbol(QStringLiteral("minus.circle"));
  minus->setTitleColor(role(&Palette::danger));
  minus->setObjectName(QStringLiteral("remove-source"));
  line->addWidget(minus);
  return row;
}

}  // namespace

// Mounts come first, then the usable accounts. A mount with an account is labelled with both, as
// in "Title · account", which tells two mounts with the same title apart.
QList<JobEditor::Choice> JobEditor::targets(CloudAccountStore& cloud) {
  QList<Choice> out;
  for (const CloudMount& mount : cloud.mounts()) {
    QString label = mount.title();
    if (mount.account) label += QStringLiteral(" · ") + *mount.account;
    out.append({BackupTarget::mount(mount), label});
  }
  for (const RemoteAccount& account : cloud.usableAccounts())
    out.append({BackupTarget::remote(account.id), account.name});
  return out;
}

// Both bounds are included. The hourly, daily and weekly kinds pass without a look at their
// minutes.
bool JobEditor::allowsInterval(const ScheduleInterval& interval) {
  return interval.kind != ScheduleInterval::Kind::minutes ||
         (interval.minutes >= kMinMinutes && interval.minutes <= kMaxMinutes);
}

// Gives the text of the first problem found, in the order sources, remote account, interval, or
// nothing when the job may be saved. Only a remote target is looked up; the other target kinds
// pass this step.
std::optional<QString> JobEditor::refusal(const BackupJob& job, CloudAccountStore& cloud,
                                          const LocalizationManager& texts) {
  for (const QString& path : job.sourcePaths) {
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone counts as missing there; the second
    // test still accepts it, since the link itself is present.
    if (!info.exists() && !info.isSymLink()) return texts.t(QStringLiteral("schedule.refuse.source"), {path});
  }
  if (job.target.kind() == BackupTarget::Case::remote) {
    const QList<RemoteAccount> usable = cloud.usableAccounts();
    const bool found = std::any_of(usable.begin(), usable.end(),
                                   [&](const RemoteAccount& a) { return a.id == job.target.account(); });
    if (!found) return texts.t(QStringLiteral("schedule.refuse.account"), {job.targetName});
  }
  if (!allowsInterval(job.interval))
    return texts.t(QStringLiteral("schedule.refuse.interval"),
                   {qlonglong(kMinMinutes), qlonglong(kMaxMinutes)});
  return std::nullopt;
}

// The job is taken as a copy, while the store and the texts are kept by reference and must outlive
// the editor. Each widget that refresh touches has to exist before the first refresh at the end.
JobEditor::JobEditor(BackupJob job, std::function<void(const BackupJob&)> onSave,
                     std::function<void()> onCancel, CloudAccountStore& cloud, LocalizationManager& texts,
                     ChooserFactory chooser, QWidget* parent)
    : QWidget(parent),
      job_(std::move(job)),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      cloud_(cloud),
      texts_(texts),
      makeChooser_(std::move(chooser)) {
  // Clamping before the cast keeps an oversized number large: 5000000000 becomes 2147483647, where
  // plain narrowing would give 705032704. The job's own interval is left as it was, so save can
  // still refuse it.
  if (job_.interval.kind == ScheduleInterval::Kind::minutes)
    customMinutes_ = int(std::clamp<qint64>(job_.interval.minutes, INT_MIN, INT_MAX));
  setFixedSize(kFormWidth, kHeight);
  auto* whole = new QHBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->setSpacing(0);

  auto* formBox = new QWidget;
  formBox->setFixedWidth(kFormWidth);
  auto* form = new QVBoxLayout(formBox);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new TintedCard(role(&Palette::windowBackground), 0, 1, 1);
  auto* sections = new QVBoxLayout(page);
  sections->setContentsMargins(16, 16, 16, 16);
  sections->setSpacing(14);
  // Adds a titled box at the bottom of the page, so the order of the calls below is the order of
  // the sections on screen.
  auto section = [&](const QString& key) {
    auto* box = new QVBoxLayout;
    box->setSpacing(5);
    box->addWidget(sectionTitle(key));
    sections->addLayout(box);
    return box;
  };

  name_ = new QLineEdit;
  // textEdited fires for typing only, not for setText, so refresh can fill the field without
  // coming back to setName.
  connect(name_, &QLineEdit::textEdited, this, &JobEditor::setName);
  section(QStringLiteral("schedule.name"))->addWidget(name_);

  auto* sources = section(QStringLiteral("schedule.source"));
  sourcesLayout_ = new QVBoxLayout;
  sourcesLayout_->setSpacing(5);
  sources->addLayout(sourcesLayout_);
  chooseSource_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small,
                                  [this] { toggleChooser(Chooser::source); });
  sources->addWidget(chooseSource_, 0, Qt::AlignLeading);

  auto* destination = section(QStringLiteral("schedule.destination"));
  destination_ = new QComboBox;
  connect(destination_, &QComboBox::activated, this, [this](int index) { pickDestination(index); });
  destination->addWidget(destination_);
  chooseDestination_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small,
                                       [this] { toggleChooser(Chooser::destination); });
  destination->addWidget(chooseDestination_, 0, Qt::AlignLeading);

  auto* repeat = section(QStringLiteral("schedule.repeat"));
  auto* segments = new QHBoxLayout;
  segments->setSpacing(2);
  for (const QString& key : kRepeatKeys) {
    auto* b = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small,
                              [this, key] { setRepeat(key); });
    segments->addWidget(b);
    repeat_.append({key, b});
  }
  segments->addStretch(1);
  repeat->addLayout(segments);
  stepper_ = new QSpinBox;
  // The range is set before valueChanged is connected; the other way round, the jump from 0 to the
  // minimum would reach setCustomMinutes and overwrite the minutes taken from the job.
  stepper_->setRange(kMinMinutes, kMaxMinutes);
  stepper_->setSingleStep(kMinuteStep);
  stepper_->setSuffix(QStringLiteral(" dk"));
  stepper_->setFont(kitFont(11));
  connect(stepper_, &QSpinBox::valueChanged, this, [this](int v) {
    if (!refreshing_) setCustomMinutes(v);
  });
  repeat->addWidget(stepper_, 0, Qt::AlignLeading);

  auto* mode = section(QStringLiteral("schedule.mode"));
  auto* group = new QButtonGroup(this);
  for (ScheduleMode m : allScheduleModes()) {
    auto* radio = new QRadioButton;
    group->addButton(radio);
    connect(radio, &QRadioButton::clicked, this, [this, m] { setMode(m); });
    mode->addWidget(radio);
    modes_.append({m, radio});
  }
  modeHelp_ = new PanelLabel({}, kitFont(10), role(&Palette::textTertiary));
  modeHelp_->setWrap(PanelLabel::Wrap::lines);
  mode->addWidget(modeHelp_);
  sections->addStretch(1);
  scroll->setWidget(page);
  form->addWidget(scroll, 1);
  form->addWidget(new PanelDivider);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 12, 12, 12);
  refusal_ = new PanelLabel({}, kitFont(10.5), role(&Palette::danger));
  refusal_->setWrap(PanelLabel::Wrap::lines, 2);
  buttons->addWidget(refusal_, 1);
  cancel_ = new SheetButton({}, SheetButton::Style::bordered, SheetButton::Size::small, [this] { cancel(); });
  save_ = new SheetButton({}, SheetButton::Style::prominent, SheetButton::Size::small, [this] { save(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  form->addLayout(buttons);
  whole->addWidget(formBox);

  chooserDivider_ = new QWidget;
  chooserDivider_->setFixedWidth(1);
  chooserDivider_->setAutoFillBackground(false);
  chooserDivider_->hide();
  whole->addWidget(chooserDivider_);

  // These signals can change which destinations exist, what they are called and which way the form
  // reads. With this editor as the receiver, Qt drops the connections when it is destroyed.
  connect(&cloud_, &CloudAccountStore::mountsChanged, this, &JobEditor::refresh);
  connect(&cloud_, &CloudAccountStore::accountsChanged, this, &JobEditor::refresh);
  connect(&texts_, &LocalizationManager::languageChanged, this, &JobEditor::refresh);
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this, &JobEditor::refresh);
  rebuildSources();
  refresh();
}

// Starts the title empty and registers it with its key, so that refresh can fill it now and again
// after a language change.
PanelLabel* JobEditor::sectionTitle(const QString& key) {
  QFont font = kitFont(10, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
  auto* title = new PanelLabel({}, font, role(&Palette::textTertiary));
  titles_.append({title, key});
  return title;
}

// The divider has no painting of its own: its one-pixel strip is filled here, over the background,
// and only while a chooser is open.
void JobEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const Palette palette = environmentPalette(this);
  p.fillRect(rect(), palette.windowBackground);
  if (chooserDivider_->isVisible()) p.fillRect(chooserDivider_->geometry(), palette.separator);
}

// The combo box's entries, in the order pickDestination indexes them. A job whose target is not on
// offer, such as an account that is no longer usable, gets its stored name put first so the form
// still shows it. An empty target name means no destination is chosen, and nothing is added.
QList<JobEditor::Choice> JobEditor::destinationChoices() const {
  QList<Choice> out = targets(cloud_);
  if (job_.targetName.isEmpty()) return out;
  const bool listed =
      std::any_of(out.begin(), out.end(), [&](const Choice& c) { return c.target == job_.target; });
  if (!listed) out.prepend({job_.target, job_.targetName});
  return out;
}

// For sources it is the folder that holds the last one: after "/data/photos/a.jpg" the chooser
// starts in "/data/photos". A destination without a mount folder, or an empty source list, starts
// at home.
QString JobEditor::startFolder(Chooser kind) const {
  if (kind == Chooser::destination) {
    const auto folder = job_.target.mountURL();
    return folder && !folder->isEmpty() ? *folder : UserPaths::home();
  }
  if (job_.sourcePaths.isEmpty()) return UserPaths::home();
  return QFileInfo(job_.sourcePaths.last()).absolutePath();
}

QString JobEditor::repeatKey() const {
  return repeatKeyOf(job_.interval);
}

// The launchd mode is left out in a sandbox; refresh still shows it for a job that already has it.
QList<ScheduleMode> JobEditor::offeredModes() const {
  QList<ScheduleMode> out;
  for (ScheduleMode m : allScheduleModes())
    if (m != ScheduleMode::launchd || !Capabilities::isSandboxed()) out.append(m);
  return out;
}

bool JobEditor::canSave() const {
  return !job_.sourcePaths.isEmpty() && !job_.targetName.isEmpty();
}

std::optional<QString> JobEditor::shownRefusal() const {
  return refused_;
}

void JobEditor::setName(const QString& name) {
  job_.name = name;
  refresh();
}

// Asking for the open kind closes it; asking for the other kind replaces the open chooser.
void JobEditor::toggleChooser(Chooser kind) {
  setChooser(chooser_ == kind ? std::nullopt : std::optional<Chooser>(kind));
}

void JobEditor::setChooser(std::optional<Chooser> kind) {
  chooser_ = kind;
  // The chooser is made anew for each opening, so it starts where its kind says.
  // It may be the chooser whose callback got here: out of the layout and out of sight now, deleted
  // once that callback has returned.
  if (chooserView_) {
    layout()->removeWidget(chooserView_);
    chooserView_->hide();
    chooserView_->deleteLater();
  }
  chooserView_ = nullptr;
  if (kind && makeChooser_) {
    const bool source = *kind == Chooser::source;
    // The callbacks hold a guarded pointer, which turns null if the editor is destroyed first, so
    // a late answer is dropped.
    QPointer<JobEditor> self(this);
    const Chooser which = *kind;
    chooserView_ = makeChooser_(
        texts_.t(source ? QStringLiteral("schedule.source") : QStringLiteral("schedule.destination")), source,
        source, startFolder(which),
        [self, which](QList<QString> paths) {
          if (!self) return;
          // The paths are applied before the chooser is closed, since closing it sets off the
          // removal of the very view that is calling.
          self->apply(paths, which);
          self->setChooser(std::nullopt);
        },
        [self] {
          if (self) self->setChooser(std::nullopt);
        });
    if (chooserView_) {
      chooserView_->setFixedWidth(kChooserWidth);
      static_cast<QHBoxLayout*>(layout())->addWidget(chooserView_);
      chooserView_->show();
    }
  }
  const bool open = chooserView_ != nullptr;
  chooserDivider_->setVisible(open);
  // The extra 1 is the divider's width. The size is fixed, so a surrounding window does not follow
  // by itself and is told to adjust next.
  setFixedSize(kFormWidth + (open ? 1 + kChooserWidth : 0), kHeight);
  if (QWidget* w = window(); w != this) w->adjustSize();
  update();
}

// A destination takes only the first path and ignores an empty answer. Sources are added to those
// already there, and a path that is already listed is skipped, so each row stands for a different
// path.
void JobEditor::apply(const QList<QString>& paths, Chooser kind) {
  if (kind == Chooser::destination) {
    if (paths.isEmpty()) return;
    job_.target = BackupTarget::mountPath(paths.first());
    job_.targetName = UserPaths::abbreviated(paths.first());
  } else {
    for (const QString& path : paths)
      if (!job_.sourcePaths.contains(path)) job_.sourcePaths.append(path);
    rebuildSources();
  }
  refused_.reset();
  refresh();
}

void JobEditor::removeSource(const QString& path) {
  job_.sourcePaths.removeAll(path);
  rebuildSources();
  refused_.reset();
  refresh();
}

// The index counts in destinationChoices, the same list refresh filled the combo box from. An
// index outside it, such as -1 for no entry, changes nothing.
void JobEditor::pickDestination(qsizetype index) {
  const QList<Choice> choices = destinationChoices();
  if (index < 0 || index >= choices.size()) return;
  job_.target = choices[index].target;
  // The name comes from the offered destinations, not from the stored one that stands in for a
  // destination that has gone.
  QString name;
  bool named = false;
  for (const Choice& c : targets(cloud_))
    if (c.target == job_.target) {
      name = c.label;
      named = true;
      break;
    }
  // A folder chosen by path is never looked up among the offers by name, so its name is made from
  // the path. Any other target that has gone keeps an empty name: picking a vanished account shown
  // at index 0 empties the name, the entry disappears at the next refresh and canSave turns false.
  if (!named && job_.target.kind() == BackupTarget::Case::mountPath)
    name = UserPaths::abbreviated(job_.target.path());
  job_.targetName = name;
  refused_.reset();
  refresh();
}

// Going to custom brings back the last custom minutes, so a look at hourly and back does not lose
// them. A key that matches no preset ends as daily.
void JobEditor::setRepeat(const QString& key) {
  if (key == kRepeatKeys[3]) {
    job_.interval = ScheduleInterval::everyMinutes(customMinutes_);
  } else {
    job_.interval = ScheduleInterval::daily();
    for (const ScheduleInterval& preset : ScheduleInterval::presets())
      if (preset.kind != ScheduleInterval::Kind::minutes && repeatKeyOf(preset) == key)
        job_.interval = preset;
  }
  refused_.reset();
  refresh();
}

// The number is remembered in any case, but the job's interval follows only while the custom
// repeat is the chosen one.
void JobEditor::setCustomMinutes(int minutes) {
  customMinutes_ = std::clamp(minutes, kMinMinutes, kMaxMinutes);
  if (job_.interval.kind == ScheduleInterval::Kind::minutes)
    job_.interval = ScheduleInterval::everyMinutes(customMinutes_);
  refused_.reset();
  refresh();
}

// Like setName, this leaves a shown refusal in place, because refusal looks at neither the mode
// nor the name.
void JobEditor::setMode(ScheduleMode mode) {
  job_.mode = mode;
  refresh();
}

// The refusal is worked out afresh on each attempt, as files and accounts may have changed since
// the last. The refresh comes before the early return so that the reason appears in the form.
void JobEditor::save() {
  if (!canSave()) return;
  refused_ = refusal(job_, cloud_, texts_);
  refresh();
  if (refused_) return;
  if (onSave_) onSave_(job_);
}

void JobEditor::cancel() {
  if (onCancel_) onCancel_();
}

// Deletes the old rows and makes one per source path, in the job's order. refresh does not do
// this, so a change to the paths without this call would leave stale rows.
void JobEditor::rebuildSources() {
  qDeleteAll(sourceRows_);
  sourceRows_.clear();
  for (const QString& path : job_.sourcePaths) {
    QWidget* row = sourceRow(path, [this, path] { removeSource(path); });
    sourcesLayout_->addWidget(row);
    sourceRows_.append(row);
  }
}

QList<QWidget*> JobEditor::sourceRows() const {
  return sourceRows_;
}

SheetButton* JobEditor::repeatButton(const QString& key) const {
  for (const auto& [k, b] : repeat_)
    if (k == key) return b;
  return nullptr;
}

QRadioButton* JobEditor::modeButton(ScheduleMode mode) const {
  for (const auto& [m, b] : modes_)
    if (m == mode) return b;
  return nullptr;
}

// Safe to call at any time after construction, and it changes only widgets, not the job. The flag
// is up throughout because QSpinBox reports setValue like user input; without it, merely showing
// an out-of-range interval would clamp it in the job, and save would no longer refuse it.
void JobEditor::refresh() {
  refreshing_ = true;
  setLayoutDirection(texts_.layoutDirection());
  for (const auto& [label, key] : titles_) label->setText(texts_.t(key).toUpper());
  // setText moves the cursor to the end, so equal text is left alone; otherwise typing in the
  // middle of a name would throw the cursor out after each letter.
  if (name_->text() != job_.name) name_->setText(job_.name);
  chooseSource_->setText(texts_.t(QStringLiteral("schedule.chooseSource")));
  chooseDestination_->setText(texts_.t(QStringLiteral("schedule.chooseDestination")));

  const QList<Choice> choices = destinationChoices();
  destination_->clear();
  int selected = -1;
  for (qsizetype i = 0; i < choices.size(); ++i) {
    destination_->addItem(choices[i].label);
    if (selected < 0 && choices[i].target == job_.target) selected = int(i);
  }
  // Needed even for -1: an empty combo box selects its first added item by itself, which would
  // show a destination the job does not have.
  destination_->setCurrentIndex(selected);

  const QString key = repeatKey();
  const QStringList labels{QStringLiteral("schedule.repeat.hourly"), QStringLiteral("schedule.repeat.daily"),
                           QStringLiteral("schedule.repeat.weekly"),
                           QStringLiteral("schedule.repeat.custom")};
  for (qsizetype i = 0; i < repeat_.size(); ++i) {
    SheetButton* b = repeat_[i].second;
    b->setText(texts_.t(labels[i]));
    b->setStyle(repeat_[i].first == key ? SheetButton::Style::prominent : SheetButton::Style::bordered);
  }
  const bool custom = job_.interval.kind == ScheduleInterval::Kind::minutes;
  stepper_->setVisible(custom);
  // The stepper shows the nearest allowed number while customMinutes_ and the job keep the real
  // one.
  stepper_->setValue(std::clamp(customMinutes_, kMinMinutes, kMaxMinutes));

  const QList<ScheduleMode> offered = offeredModes();
  for (const auto& [m, radio] : modes_) {
    radio->setText(texts_.t(labelKey(m)));
    // A job already running in the background keeps that mode shown until another is chosen.
    radio->setVisible(offered.contains(m) || job_.mode == m);
    // The buttons share an exclusive group, where the checked one cannot be unchecked directly; it
    // goes off when the loop checks the button of the new mode.
    radio->setChecked(job_.mode == m);
  }
  modeHelp_->setText(texts_.t(helpKey(job_.mode)));

  // Always in the row, empty when there is nothing to say: it is the space before the buttons.
  refusal_->setText(refused_.value_or(QString()));
  cancel_->setText(texts_.t(QStringLiteral("common.cancel")));
  save_->setText(texts_.t(QStringLiteral("schedule.save")));
  save_->setEnabled(canSave());
  refreshing_ = false;
}

}  // namespace navrillo
