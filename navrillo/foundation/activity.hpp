// Progress rows of long-running operations (copies, moves, backups, downloads, scans). A finished row
// stays visible for a moment and then removes itself.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

namespace navrillo {

struct Activity {
  enum class Kind { copy, move, backup, download, scan };
  QUuid id;
  Kind kind = Kind::copy;
  QString title;
  QString detail;
  std::optional<double> fraction;
  bool isFinished = false;
  bool operator==(const Activity&) const = default;
};

QString rawValue(Activity::Kind kind);
std::optional<Activity::Kind> makeActivityKind(const QString& raw);

class ActivityCenter : public QObject {
  Q_OBJECT
 public:
  explicit ActivityCenter(QObject* parent = nullptr);

  const QList<Activity>& activities() const { return activities_; }
  QList<Activity> running() const;
  bool isBusy() const { return count() > 0; }
  qsizetype count() const;
  std::optional<double> overallFraction() const;

  QUuid begin(Activity::Kind kind, const QString& title, const QString& detail, std::optional<double> fraction);
  void update(const QUuid& id, std::optional<double> fraction, const std::optional<QString>& detail = std::nullopt);
  void finish(const QUuid& id);
  // Replaces the whole list (the transfer and download mirror); nothing is published when it is
  // the same list.
  void replace(QList<Activity> rows);
  // How long a finished row stays (1.2 s; tests shorten it).
  void setRemovalDelay(int ms) { removalDelayMs_ = ms; }

 Q_SIGNALS:
  void activitiesChanged();

 private:
  QList<Activity> activities_;
  int removalDelayMs_ = 1200;
};

}  // namespace navrillo
