/*
 * Keeps a list of progress rows and signals its changes to whoever displays them. A row enters
 * through begin, whose returned id is the key for later update and finish calls; an id that is not
 * in the list is ignored. Finished rows stay in the list until a timer removes them, so the totals
 * skip them.
 */
#include "foundation/activity.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace navrillo {

QString rawValue(Activity::Kind kind) {
  switch (kind) {
    case Activity::Kind::copy: return QStringLiteral("copy");
    case Activity::Kind::move: return QStringLiteral("move");
    case Activity::Kind::backup: return QStringLiteral("backup");
    case Activity::Kind::download: return QStringLiteral("download");
    case Activity::Kind::scan: return QStringLiteral("scan");
  }
  return {};
}

// Searches by way of rawValue, so both directions share one spelling; the match is exact and
// case-sensitive. A new kind must also join this list, or its text yields nullopt.
std::optional<Activity::Kind> makeActivityKind(const QString& raw) {
  for (auto k : {Activity::Kind::copy, Activity::Kind::move, Activity::Kind::backup, Activity::Kind::download,
                 Activity::Kind::scan})
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

ActivityCenter::ActivityCenter(QObject* parent) : QObject(parent) {}

QList<Activity> ActivityCenter::running() const {
  QList<Activity> out;
  for (const Activity& a : activities_)
    if (!a.isFinished) out.append(a);
  return out;
}

qsizetype ActivityCenter::count() const {
  return std::count_if(activities_.begin(), activities_.end(), [](const Activity& a) { return !a.isFinished; });
}

// Averages only unfinished rows that have a fraction: 0.2, 0.6 and one without give 0.4. With none
// to average, nullopt avoids dividing by zero.
std::optional<double> ActivityCenter::overallFraction() const {
  double sum = 0;
  int n = 0;
  for (const Activity& a : activities_)
    if (!a.isFinished && a.fraction) {
      sum += *a.fraction;
      ++n;
    }
  if (n == 0) return std::nullopt;
  return sum / n;
}

QUuid ActivityCenter::begin(Activity::Kind kind, const QString& title, const QString& detail,
                            std::optional<double> fraction) {
  Activity a;
  a.id = QUuid::createUuid();
  a.kind = kind;
  a.title = title;
  a.detail = detail;
  a.fraction = fraction;
  activities_.append(a);
  Q_EMIT activitiesChanged();
  return a.id;
}

void ActivityCenter::update(const QUuid& id, std::optional<double> fraction, const std::optional<QString>& detail) {
  for (Activity& a : activities_) {
    if (a.id != id) continue;
    // Overwrites even with nullopt, which turns the row indeterminate, whereas an absent detail
    // keeps the old text.
    a.fraction = fraction;
    Q_EMIT activitiesChanged();
    if (detail) {
      a.detail = *detail;
      Q_EMIT activitiesChanged();
    }
    return;
  }
}

void ActivityCenter::finish(const QUuid& id) {
  auto it = std::find_if(activities_.begin(), activities_.end(), [&](const Activity& a) { return a.id == id; });
  if (it == activities_.end()) return;
  it->isFinished = true;
  Q_EMIT activitiesChanged();
  // The timer belongs to the application, not to the center, so a pending removal never keeps the
  // center alive and does nothing once it is gone.
  QPointer<ActivityCenter> self(this);
  QTimer::singleShot(removalDelayMs_, QCoreApplication::instance(), [self, id] {
    if (!self) return;
    // The row is looked up again by id, since replace may have dropped it meanwhile; then nothing
    // is signalled.
    const auto removed = self->activities_.removeIf([&](const Activity& a) { return a.id == id; });
    if (removed) Q_EMIT self->activitiesChanged();
  });
}

void ActivityCenter::replace(QList<Activity> rows) {
  if (rows == activities_) return;
  activities_ = std::move(rows);
  Q_EMIT activitiesChanged();
}

}  // namespace navrillo
