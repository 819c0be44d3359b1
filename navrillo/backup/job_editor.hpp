// The form in which a backup job is made or changed: its name, sources, destination, repeat
// interval and run mode, on a working copy that only Save hands on. A folder chooser can open
// beside the form to add sources or to pick a destination folder; the chooser itself belongs to
// the window shell, which hands the editor a factory for it. Save refuses, with a line saying why,
// a source that is gone, a destination account that is not usable, or an interval outside the
// custom range, so nothing is saved that could never run.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "backup/jobs.hpp"
#include "cloud/accounts.hpp"
#include "foundation/localization.hpp"

class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace navrillo {

class PanelLabel;
class SheetButton;

class JobEditor : public QWidget {
  Q_OBJECT
 public:
  enum class Chooser { source, destination };
  // Builds the chooser shown beside the form: its title, whether files may be picked, whether
  // several may, the folder it opens on, and what to call with the picked paths or on Cancel.
  using ChooserFactory = std::function<QWidget*(
      const QString& title, bool allowsFiles, bool allowsMultiple, const QString& start,
      std::function<void(QList<QString>)> onPick, std::function<void()> onCancel)>;
  static constexpr int kFormWidth = 460, kHeight = 480, kChooserWidth = 330;
  static constexpr int kMinMinutes = 5, kMaxMinutes = 1440, kMinuteStep = 5;

  struct Choice {
    BackupTarget target;
    QString label;
    bool operator==(const Choice&) const = default;
  };
  // Every mount (its title, " · " and its account when it names one), then every usable account.
  static QList<Choice> targets(CloudAccountStore& cloud);
  // Whether a job may run on this interval: the presets, and custom intervals within the range.
  static bool allowsInterval(const ScheduleInterval& interval);
  // Why the job cannot be saved as it is, or nothing.
  static std::optional<QString> refusal(const BackupJob& job, CloudAccountStore& cloud,
                                        const LocalizationManager& texts);

  JobEditor(BackupJob job, std::function<void(const BackupJob&)> onSave, std::function<void()> onCancel,
            CloudAccountStore& cloud, LocalizationManager& texts, ChooserFactory chooser,
            QWidget* parent = nullptr);

  const BackupJob& job() const { return job_; }
  int customMinutes() const { return customMinutes_; }
  std::optional<Chooser> chooser() const { return chooser_; }
  QWidget* chooserView() const { return chooserView_; }
  QList<Choice> destinationChoices() const;
  QString startFolder(Chooser kind) const;
  QString repeatKey() const;
  QList<ScheduleMode> offeredModes() const;
  bool canSave() const;
  std::optional<QString> shownRefusal() const;

  // What the controls do.
  void setName(const QString& name);
  void toggleChooser(Chooser kind);
  void apply(const QList<QString>& paths, Chooser kind);
  void removeSource(const QString& path);
  void pickDestination(qsizetype index);
  void setRepeat(const QString& key);
  void setCustomMinutes(int minutes);
  void setMode(ScheduleMode mode);
  void save();
  void cancel();

  QLineEdit* nameField() const { return name_; }
  QComboBox* destinationPicker() const { return destination_; }
  QSpinBox* stepper() const { return stepper_; }
  SheetButton* repeatButton(const QString& key) const;
  QRadioButton* modeButton(ScheduleMode mode) const;
  SheetButton* chooseSourceButton() const { return chooseSource_; }
  SheetButton* chooseDestinationButton() const { return chooseDestination_; }
  SheetButton* saveButton() const { return save_; }
  SheetButton* cancelButton() const { return cancel_; }
  QList<QWidget*> sourceRows() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  void rebuildSources();
  void setChooser(std::optional<Chooser> kind);
  PanelLabel* sectionTitle(const QString& key);

  BackupJob job_;
  std::function<void(const BackupJob&)> onSave_;
  std::function<void()> onCancel_;
  CloudAccountStore& cloud_;
  LocalizationManager& texts_;
  ChooserFactory makeChooser_;
  int customMinutes_ = 30;
  std::optional<Chooser> chooser_;
  std::optional<QString> refused_;
  bool refreshing_ = false;

  QList<std::pair<PanelLabel*, QString>> titles_;
  QLineEdit* name_;
  QVBoxLayout* sourcesLayout_;
  QList<QWidget*> sourceRows_;
  SheetButton* chooseSource_;
  QComboBox* destination_;
  SheetButton* chooseDestination_;
  QList<std::pair<QString, SheetButton*>> repeat_;
  QSpinBox* stepper_;
  QList<std::pair<ScheduleMode, QRadioButton*>> modes_;
  PanelLabel* modeHelp_;
  PanelLabel* refusal_;
  SheetButton* cancel_;
  SheetButton* save_;
  QWidget* chooserDivider_;
  QPointer<QWidget> chooserView_;
};

}  // namespace navrillo
