// The backup jobs as cards: each job's name, sources, destination, interval, run mode, last and
// next run and last result, with its switch, Run Now, Rename (the editor) and Delete. The header
// counts the jobs missed while the application was closed and shows the login agent's state. Every
// change goes through the schedule store; the job editor opens in a window-modal sheet.
#pragma once

#include <QAbstractButton>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "backup/job_editor.hpp"
#include "backup/schedule_store.hpp"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace navrillo {

class JobCard;
class PanelLabel;
class SheetButton;
class SymbolView;
class TintedCard;

class ScheduleWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kSize{560, 520};

  ScheduleWindow(ScheduleStore& schedule, CloudAccountStore& cloud, LocalizationManager& texts,
                 JobEditor::ChooserFactory chooser, QWidget* parent = nullptr);
  ~ScheduleWindow() override;

  // Called by the close button; the presenting popover dismisses the window.
  void setDismiss(std::function<void()> dismiss) { dismiss_ = std::move(dismiss); }
  // The window the editor sheet is modal to (this window's own by default). The editor outlives
  // this view when the view goes first: it saves through the store.
  void setSheetParent(QWidget* parent) { sheetParent_ = parent; }
  // Told when the editor sheet has closed, saved or not.
  void setSheetClosed(std::function<void()> closed) { sheetClosed_ = std::move(closed); }
  // The clock the next runs are told by.
  void setNow(std::function<QDateTime()> now);

  QList<JobEditor::Choice> availableTargets() const { return JobEditor::targets(cloud_); }
  BackupJob newJob() const;
  QString runLabel(const std::optional<QDateTime>& date) const;
  // A job runs from its card only for the owner the host has named now.
  static bool isAuthorized(const BackupJob& job);

  // The editor sheet while it shows.
  std::optional<BackupJob> editing() const;
  JobEditor* editor() const { return editor_; }
  QDialog* editorSheet() const { return sheet_; }
  void openEditor(const BackupJob& job);

  // What a card shows, for the tests.
  struct CardState {
    QString name, route;
    bool modeIconAccent = false, switchOn = false, showsOwnerNotice = false;
    QString lastRun;
    std::optional<QString> nextRun;
    std::optional<QString> result;
    bool resultIsFailure = false;
  };
  std::optional<CardState> card(const QUuid& id) const;
  QList<QUuid> cardOrder() const;
  std::optional<QString> missedText() const;
  // The agent badge's text, none when nothing is shown.
  std::optional<QString> agentText() const;
  bool showsEmptyState() const;
  QString emptyHint() const;
  SheetButton* newJobButton() const { return new_; }
  SheetButton* closeButton() const { return close_; }
  // A card's controls: "switch", "run", "rename", "delete".
  QAbstractButton* cardControl(const QUuid& id, const QString& which) const;
  QSize sizeHint() const override { return kSize; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  friend class JobCard;
  void refresh();
  void refreshHeader();

  ScheduleStore& schedule_;
  CloudAccountStore& cloud_;
  LocalizationManager& texts_;
  JobEditor::ChooserFactory chooser_;
  std::function<void()> dismiss_;
  std::function<void()> sheetClosed_;
  std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTimeUtc(); };
  QPointer<QWidget> sheetParent_;
  QPointer<QDialog> sheet_;
  QPointer<JobEditor> editor_;

  PanelLabel* title_;
  TintedCard* missed_;
  PanelLabel* missedLabel_;
  QWidget* agent_;
  SymbolView* agentIcon_;
  PanelLabel* agentLabel_;
  SheetButton* new_;
  SheetButton* close_;
  QStackedWidget* content_;
  SymbolView* emptySymbol_;
  PanelLabel* emptyTitle_;
  PanelLabel* emptyHint_;
  QScrollArea* scroll_;
  QVBoxLayout* cardsLayout_;
  QHash<QUuid, JobCard*> cards_;
};

}  // namespace navrillo
