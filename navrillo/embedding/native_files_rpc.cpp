#include "embedding/native_files_rpc.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

#include "navrillo_abi.h"

namespace navrillo {
namespace {

QHash<QString, NativeFilesRPC::Completion>& pending() {
  static QHash<QString, NativeFilesRPC::Completion> table;
  return table;
}

QHash<QString, NativeFilesRPC::Progress>& watchers() {
  static QHash<QString, NativeFilesRPC::Progress> table;
  return table;
}

// A value alone as JSON text, scalars included (QJsonDocument writes only objects and arrays).
QByteArray fragment(const QJsonValue& value) {
  QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return text.mid(1, text.size() - 2);
}

// The reply's value as JSON text, or the error it carries.
FilesReply parsed(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError)
    return std::unexpected(
        FilesError{QStringLiteral("JSONParse"), int(error.error), error.errorString(), false});
  if (!doc.isObject()) return std::unexpected(FilesError::corrupt());
  const QJsonObject object = doc.object();
  if (const QJsonValue e = object.value(QStringLiteral("error")); e.isString())
    return std::unexpected(FilesError::core(e.toString()));
  const QJsonValue value = object.value(QStringLiteral("value"));
  return fragment(value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
}

}  // namespace

FilesError FilesError::corrupt() {
  return {kCocoaDomain, kCorruptData,
          QStringLiteral("The data couldn’t be read because it isn’t in the correct format."), false};
}

QString NativeFilesRPC::makeId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString NativeFilesRPC::call(const QString& command, const QJsonObject& args, Completion done,
                             Progress progress) {
  const QByteArray body =
      QJsonDocument(QJsonObject{{QStringLiteral("command"), command}, {QStringLiteral("args"), args}})
          .toJson(QJsonDocument::Compact);
  const QString id = makeId();
  pending().insert(id, std::move(done));
  if (progress) watchers().insert(id, std::move(progress));
  if (bv_files_request) {
    bv_files_request(id.toUtf8().constData(), body.constData());
  } else {
    // Without the core in the process nobody would ever answer.
    reply(id, R"({"error":"File service is unavailable."})");
  }
  return id;
}

void NativeFilesRPC::cancel(const QString& id) {
  watchers().remove(id);
  if (auto done = pending().take(id)) done(std::unexpected(FilesError::cancellation()));
  if (bv_files_cancel) bv_files_cancel(id.toUtf8().constData());
}

void NativeFilesRPC::reply(const QString& id, const QByteArray& json) {
  auto it = pending().find(id);
  watchers().remove(id);
  if (it == pending().end()) return;
  Completion done = std::move(it.value());
  pending().erase(it);
  // The parsed reply is gone before the completion decodes the value again: a large listing's two
  // parses never take memory at the same time.
  done(parsed(json));
}

void NativeFilesRPC::progress(const QString& id, qint64 done, qint64 total) {
  auto it = watchers().constFind(id);
  if (it == watchers().constEnd()) return;
  // A copy: the handler may end the call, and with it this entry.
  const Progress report = it.value();
  report(done, total);
}

qsizetype NativeFilesRPC::pendingCount() {
  return pending().size();
}

}  // namespace navrillo
