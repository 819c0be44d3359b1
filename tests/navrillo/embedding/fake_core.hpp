// The core's side of the native file bridge, stood in: every request is recorded, and the test's
// answer for it goes back through the module's bv_files_reply from a timer, as the core posts its
// replies to the main thread. A request the test holds is answered only when the test says so.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/support.hpp"

namespace navrillo::test {

struct Request {
  QString id;
  QString command;
  QJsonObject args;
};

// An answer: a value, or an error message; `hold` keeps the request open.
struct Answer {
  QJsonValue value;
  std::optional<QString> error;
  bool hold = false;
  static Answer ok(QJsonValue v = QJsonValue::Null) { return {v, std::nullopt, false}; }
  static Answer fail(QString message) { return {QJsonValue::Null, std::move(message), false}; }
  static Answer held() { return {QJsonValue::Null, std::nullopt, true}; }
};

class FakeCore {
 public:
  using Responder = std::function<Answer(const Request&)>;
  FakeCore();
  ~FakeCore();
  static FakeCore* current();

  void respond(Responder responder) { responder_ = std::move(responder); }
  const QList<Request>& requests() const { return requests_; }
  QStringList commands() const;
  const QStringList& cancelled() const { return cancelled_; }
  QList<Request> held() const;
  // Answers a held request now (through the timer, as any answer).
  void answer(const QString& id, const Answer& answer);
  void clear() {
    requests_.clear();
    cancelled_.clear();
  }

  void request(const char* id, const char* json);
  void cancel(const char* id);

 private:
  Responder responder_;
  QList<Request> requests_;
  QStringList heldIds_;
  QStringList cancelled_;
};

}  // namespace navrillo::test
