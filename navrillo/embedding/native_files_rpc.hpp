// One command of the core's native file bridge as one call: the command and its arguments go to the
// core as compact JSON under a fresh request id (bv_files_request), the core's answer comes back
// through bv_files_reply (a transfer's progress before it through bv_files_progress), and a withdrawn
// call tells the core with bv_files_cancel. Main thread only.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <expected>
#include <functional>

namespace navrillo {

struct FilesError {
  static inline const QString kDomain = QStringLiteral("Brevane.Files");
  static inline const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
  static constexpr int kCorruptData = 4864;
  QString domain;
  int code = 0;
  QString localizedDescription;
  bool isCancellation = false;

  static FilesError core(const QString& message) { return {kDomain, 1, message, false}; }
  static FilesError corrupt();
  static FilesError cancellation() {
    return {QStringLiteral("Cancellation"), 0, QStringLiteral("cancelled"), true};
  }
};

// The JSON text of the reply's value (a scalar as a JSON fragment: a string quoted, null as null).
using FilesReply = std::expected<QByteArray, FilesError>;

class NativeFilesRPC {
 public:
  using Completion = std::function<void(FilesReply)>;
  // Bytes done and the size (0 while unknown) of a running transfer.
  using Progress = std::function<void(qint64 done, qint64 total)>;
  // Submits the command and answers `done` exactly once on the main thread: with the reply, or with
  // the cancellation error when withdrawn. Until then `progress`, when given, hears how far a
  // transfer is. Returns the request id.
  static QString call(const QString& command, const QJsonObject& args, Completion done,
                      Progress progress = nullptr);
  // Withdraws a call: a waiting call completes with the cancellation error; the core hears of it
  // in every case (it ignores an id it does not know).
  static void cancel(const QString& id);
  // The core's answer (bv_files_reply). An id with no waiting call is dropped.
  static void reply(const QString& id, const QByteArray& json);
  // The core's progress report (bv_files_progress). An id with no waiting call is dropped.
  static void progress(const QString& id, qint64 done, qint64 total);
  static qsizetype pendingCount();
  // A fresh request id: a random UUID in upper-case canonical form.
  static QString makeId();
};

}  // namespace navrillo
