// The job editor over the real account store: the refusals of jobs that could never run (nothing
// reaches the store), the destinations it offers, the chooser beside the form, and the repeat and
// run-mode controls.
#include "backup/job_editor.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

#include "backup/schedule_window.hpp"
#include "foundation/kit/sheet_controls.hpp"
#include "looks.hpp"
#include "schedule_views.hpp"

namespace navrillo {
namespace {

using test::press;

// Jobs that could never run are refused with the reason, before anything is saved; the window's
// store and its file stay as they were.
TEST(JobEditor, RefusesAJobThatCouldNeverRunBeforeAnythingIsSaved) {
  test::ScheduleViews v;
  const QString src = v.folder("src"), mount = v.folder("mount");
  RemoteAccount incomplete;  // no secret in the keychain: not usable
  incomplete.id = QUuid::createUuid();
  incomplete.kind = RemoteKind::s3compatible;
  incomplete.name = QStringLiteral("Office bucket");
  incomplete.endpoint = QStringLiteral("http://127.0.0.1:9");
  incomplete.bucket = incomplete.accessKey = QStringLiteral("x");
  v.setAccounts({incomplete});

  // The change is applied to a job that is otherwise sound, with an existing source and a mounted
  // folder as its target, so a refusal can only come from that one change.
  struct Case {
    const char* what;
    std::function<void(BackupJob&)> change;
    QString refusal;  // empty: saved
  };
  // The sound job has to stay last: the refused cases check that the store is empty and that
  // jobs.json does not exist, which no longer holds once a job has been saved. The two interval
  // cases lie just outside the accepted 5 to 1440 minutes, at 0 and at 1445.
  const QList<Case> cases = {
      {"a source that is gone",
       [&](BackupJob& j) {
         j.sourcePaths = {src, v.dir.filePath("gone")};
       },
       "The source no longer exists: " + v.dir.filePath("gone")},
      {"an account that is not usable",
       [&](BackupJob& j) {
         j.target = BackupTarget::remote(incomplete.id);
         j.targetName = incomplete.name;
       },
       "The destination “Office bucket” is not a usable account: it is missing or its settings or secret are "
       "incomplete."},
      {"an account that was removed",
       [&](BackupJob& j) {
         // This id belongs to no account, so the name in the refusal can only come from the
         // targetName kept in the job.
         j.target = BackupTarget::remote(QUuid::createUuid());
         j.targetName = QStringLiteral("Old bucket");
       },
       "The destination “Old bucket” is not a usable account: it is missing or its settings or secret are "
       "incomplete."},
      {"no minutes", [](BackupJob& j) { j.interval = ScheduleInterval::everyMinutes(0); },
       "A custom interval runs every 5 to 1440 minutes."},
      {"more than a day of minutes", [](BackupJob& j) { j.interval = ScheduleInterval::everyMinutes(1445); },
       "A custom interval runs every 5 to 1440 minutes."},
      {"a sound job", [](BackupJob& j) { j.interval = ScheduleInterval::everyMinutes(45); }, {}},
  };
  // One window serves all the cases, so each must end with its editor closed before the next one
  // opens.
  ScheduleWindow window(*v.schedule, v.cloud, v.texts, v.chooser.factory());
  for (const Case& c : cases) {
    BackupJob j = v.ownedJob("nightly", mount);
    j.sourcePaths = {src};
    c.change(j);
    window.openEditor(j);
    ASSERT_NE(window.editor(), nullptr) << c.what;
    JobEditor* editor = window.editor();
    press(editor->saveButton());
    // A saved job closes the editor by itself and stands once in the store and once in the file.
    // There is nothing left to cancel, hence the continue.
    if (c.refusal.isEmpty()) {
      EXPECT_EQ(window.editing(), std::nullopt) << c.what;
      ASSERT_EQ(v.schedule->jobs().size(), 1) << c.what;
      EXPECT_EQ(test::readJobs(v.data + "/jobs.json").size(), 1) << c.what;
      continue;
    }
    // After a refusal the editor is still open, so the pointer taken before the press can still be
    // asked for its text.
    EXPECT_EQ(editor->shownRefusal(), c.refusal) << c.what;
    EXPECT_TRUE(v.schedule->jobs().isEmpty()) << c.what;
    EXPECT_FALSE(QFileInfo::exists(v.data + "/jobs.json")) << c.what;
    if (QString(c.what) == "an account that is not usable") {
      window.editorSheet()->resize(window.editorSheet()->sizeHint());
      test::viewShots(*editor, "job-editor-refused");
    }
    // Cancelling ends the refused edit, and the pending events are handled before the window is
    // checked and used for the next case.
    press(editor->cancelButton());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.editing(), std::nullopt) << c.what;
  }
}

TEST(JobEditor, OffersEveryMountThenEveryUsableAccountAndKeepsAStoredDestination) {
  test::ScheduleViews v;
  v.setMounts({test::ScheduleViews::mount("/media/drive", CloudProvider::googleDrive, "ada@example.org"),
               test::ScheduleViews::mount("/media/box", CloudProvider::dropbox)});
  // A label is the provider's name, followed by the mount's account if it has one; the second
  // mount has none and reads just "Dropbox". The order is that of the mounts.
  QList<JobEditor::Choice> expected{
      {BackupTarget::mountPath("/media/drive"), "Google Drive · ada@example.org"},
      {BackupTarget::mountPath("/media/box"), "Dropbox"}};
  EXPECT_EQ(JobEditor::targets(v.cloud), expected);

  // A stored job whose account went away keeps its destination, under its stored name, first.
  BackupJob j = v.ownedJob("photos", "/x");
  // A new id matches no account, so the editor can only take this entry from the job itself. It
  // comes before the two mounts, which makes three choices.
  j.target = BackupTarget::remote(QUuid::createUuid());
  j.targetName = QStringLiteral("Gone bucket");
  j.sourcePaths = {"/data/photos"};
  JobEditor editor(j, {}, {}, v.cloud, v.texts, v.chooser.factory());
  ASSERT_EQ(editor.destinationChoices().size(), 3);
  EXPECT_EQ(editor.destinationChoices().first().label, "Gone bucket");
  EXPECT_EQ(editor.destinationPicker()->currentText(), "Gone bucket");
  EXPECT_TRUE(editor.saveButton()->isEnabled());
  // Picked again, a destination that is no longer offered has no name: Save waits for another.
  editor.pickDestination(0);
  // The pick cleared the name and dropped the stored entry from the choices. Index 0 now means the
  // first mount, so the same call below picks the Google Drive folder.
  EXPECT_EQ(editor.job().targetName, QString());
  EXPECT_FALSE(editor.saveButton()->isEnabled());
  // With no mounted folder picked the chooser starts in the home folder; once the mount is picked
  // it starts at the mount's path.
  EXPECT_EQ(editor.startFolder(JobEditor::Chooser::destination), UserPaths::home());
  ASSERT_EQ(editor.destinationChoices(), expected);
  editor.pickDestination(0);
  EXPECT_EQ(editor.job().target, BackupTarget::mountPath("/media/drive"));
  EXPECT_EQ(editor.job().targetName, "Google Drive · ada@example.org");
  EXPECT_EQ(editor.startFolder(JobEditor::Chooser::destination), "/media/drive");
}

TEST(JobEditor, TheChooserAddsSourcesOnceAndPicksOneDestinationFolder) {
  test::ScheduleViews v;
  BackupJob j;  // as the window makes one with no destination at all
  j.name = QStringLiteral("New Task");
  JobEditor editor(j, {}, {}, v.cloud, v.texts, v.chooser.factory());
  editor.show();
  EXPECT_FALSE(editor.saveButton()->isEnabled());
  EXPECT_EQ(editor.job().target, BackupTarget::mountPath({}));

  press(editor.chooseSourceButton());
  ASSERT_EQ(v.chooser.opened.size(), 1);
  EXPECT_EQ(editor.chooser(), JobEditor::Chooser::source);
  EXPECT_EQ(v.chooser.opened[0].title, "Source");
  EXPECT_TRUE(v.chooser.opened[0].allowsFiles && v.chooser.opened[0].allowsMultiple);
  EXPECT_EQ(v.chooser.opened[0].start, UserPaths::home());
  // The open chooser widens the editor by its own width and one more pixel; picking closes it and
  // brings the form's width back.
  EXPECT_EQ(editor.width(), JobEditor::kFormWidth + 1 + JobEditor::kChooserWidth);
  v.chooser.opened[0].pick({"/data/a", "/data/b"});
  EXPECT_EQ(editor.chooser(), std::nullopt);
  EXPECT_EQ(editor.width(), JobEditor::kFormWidth);
  EXPECT_EQ(editor.job().sourcePaths, (QStringList{"/data/a", "/data/b"}));
  EXPECT_EQ(editor.sourceRows().size(), 2);
  EXPECT_FALSE(editor.saveButton()->isEnabled()) << "no destination name yet";

  // Twice on the same button opens and closes; the other button switches to its own chooser.
  press(editor.chooseSourceButton());
  // The chooser now starts in the folder that holds the sources: /data for /data/a and /data/b.
  EXPECT_EQ(v.chooser.opened.last().start, "/data");
  press(editor.chooseSourceButton());
  EXPECT_EQ(editor.chooser(), std::nullopt);
  press(editor.chooseSourceButton());
  // The source chooser is still open here, so this press must replace it rather than close it.
  press(editor.chooseDestinationButton());
  EXPECT_EQ(editor.chooser(), JobEditor::Chooser::destination);
  // This refers to an entry in the list of opened choosers, so it is used up before another press
  // can add to that list.
  const auto& destination = v.chooser.opened.last();
  EXPECT_EQ(destination.title, "Destination");
  EXPECT_FALSE(destination.allowsFiles || destination.allowsMultiple);
  EXPECT_EQ(destination.start, UserPaths::home());
  destination.pick({UserPaths::home() + "/Backups"});
  EXPECT_EQ(editor.job().target, BackupTarget::mountPath(UserPaths::home() + "/Backups"));
  // Only the name shortens the home folder to a tilde; the target keeps the full path.
  EXPECT_EQ(editor.job().targetName, "~/Backups");

  // An empty name is saved as typed; a source picked twice stands once; minus removes it.
  editor.nameField()->clear();
  QTest::keyClicks(editor.nameField(), " ");
  EXPECT_EQ(editor.job().name, " ");
  EXPECT_TRUE(editor.saveButton()->isEnabled());
  // /data/b is already a source and is skipped, while /data/c is appended, so the earlier order
  // stays.
  editor.apply({"/data/b", "/data/c"}, JobEditor::Chooser::source);
  EXPECT_EQ(editor.job().sourcePaths, (QStringList{"/data/a", "/data/b", "/data/c"}));
  // The rows follow the order of the source paths, so row 1 is /data/b and its removal leaves a
  // and c.
  press(editor.sourceRows()[1]->findChild<SheetButton*>("remove-source"));
  EXPECT_EQ(editor.job().sourcePaths, (QStringList{"/data/a", "/data/c"}));
  // An empty pick changes nothing: the destination chosen before stays.
  editor.apply({}, JobEditor::Chooser::destination);
  EXPECT_EQ(editor.job().targetName, "~/Backups");
  test::viewShots(editor, "job-editor");
  press(editor.chooseSourceButton());
  test::viewShots(editor, "job-editor-chooser");
}

TEST(JobEditor, RepeatKeepsTheCustomMinutesAndModeShowsItsHelp) {
  test::ScheduleViews v;
  BackupJob j = v.ownedJob("every 45", "/m");
  j.interval = ScheduleInterval::everyMinutes(45);
  JobEditor editor(j, {}, {}, v.cloud, v.texts, v.chooser.factory());
  editor.show();
  EXPECT_EQ(editor.repeatKey(), "custom");
  EXPECT_EQ(editor.repeatButton("custom")->text(), "Custom (minutes)");
  EXPECT_TRUE(editor.stepper()->isVisible());
  EXPECT_EQ(editor.stepper()->value(), 45);
  EXPECT_EQ(editor.stepper()->text(), "45 dk");
  // The hourly choice replaces the job's interval and hides the stepper, yet the editor still
  // remembers 45, which comes back when custom is pressed again.
  press(editor.repeatButton("hourly"));
  EXPECT_EQ(editor.job().interval, ScheduleInterval::hourly());
  EXPECT_FALSE(editor.stepper()->isVisible());
  press(editor.repeatButton("custom"));
  EXPECT_EQ(editor.job().interval, ScheduleInterval::everyMinutes(45));
  // One step is five minutes, so 45 becomes 50. Values set outside the range are pulled to its
  // nearest end, 1 to 5 and 5000 to 1440, so the stepper cannot produce an interval that saving
  // would refuse.
  editor.stepper()->stepUp();
  EXPECT_EQ(editor.job().interval, ScheduleInterval::everyMinutes(50));
  editor.stepper()->setValue(1);
  EXPECT_EQ(editor.job().interval, ScheduleInterval::everyMinutes(5));
  editor.stepper()->setValue(5000);
  EXPECT_EQ(editor.job().interval, ScheduleInterval::everyMinutes(1440));

  BackupJob daily = v.ownedJob("daily", "/m");
  JobEditor second(daily, {}, {}, v.cloud, v.texts, v.chooser.factory());
  second.show();
  second.setRepeat("custom");
  // This job was given no custom minutes to keep, so the custom choice starts at 30.
  EXPECT_EQ(second.job().interval, ScheduleInterval::everyMinutes(30));
  second.setRepeat("weekly");
  EXPECT_EQ(second.job().interval, ScheduleInterval::weekly());

  EXPECT_EQ(second.offeredModes(), (QList<ScheduleMode>{ScheduleMode::inApp, ScheduleMode::launchd}));
  QRadioButton* background = second.modeButton(ScheduleMode::launchd);
  ASSERT_TRUE(background->isVisible());
  background->click();
  EXPECT_EQ(second.job().mode, ScheduleMode::launchd);
  EXPECT_EQ(second.modeButton(ScheduleMode::launchd)->text(), "In the background");
}

}  // namespace
}  // namespace navrillo
