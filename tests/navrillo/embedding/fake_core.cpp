/*
 * Plays the core's end of the C file bridge for the tests. A request from the module is parsed,
 * recorded and put to the test's responder, whose answer goes out through bv_files_reply from a
 * zero-delay timer, so a reply never arrives inside the call that asked. The C functions at the
 * end find the object through one pointer that the latest constructor sets; with no FakeCore alive
 * they do nothing.
 */
#include "fake_core.hpp"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>

#include "navrillo_abi.h"

namespace navrillo::test {
namespace {
FakeCore* active = nullptr;
}

FakeCore::FakeCore() {
  active = this;
}
FakeCore::~FakeCore() {
  if (active == this) active = nullptr;
}
FakeCore* FakeCore::current() {
  return active;
}

QStringList FakeCore::commands() const {
  QStringList out;
  for (const Request& r : requests_) out.append(r.command);
  return out;
}

QList<Request> FakeCore::held() const {
  QList<Request> out;
  for (const Request& r : requests_)
    if (heldIds_.contains(r.id)) out.append(r);
  return out;
}

void FakeCore::answer(const QString& id, const Answer& answer) {
  heldIds_.removeAll(id);
  const QByteArray text =
      answer.error ? QJsonDocument(QJsonObject{{"error", *answer.error}}).toJson(QJsonDocument::Compact)
                   : QJsonDocument(QJsonObject{{"value", answer.value}}).toJson(QJsonDocument::Compact);
  // The lambda owns copies of the id and the text and hangs on the application object, so a reply
  // still goes out when this FakeCore is destroyed before the timer fires.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [id, text] { bv_files_reply(id.toUtf8().constData(), text.constData()); });
}

void FakeCore::request(const char* id, const char* json) {
  const QJsonObject body = QJsonDocument::fromJson(json).object();
  Request r{QString::fromUtf8(id), body.value("command").toString(), body.value("args").toObject()};
  requests_.append(r);
  const Answer a = responder_ ? responder_(r) : Answer::fail("no answer");
  if (a.hold)
    heldIds_.append(r.id);
  else
    answer(r.id, a);
}

void FakeCore::cancel(const char* id) {
  cancelled_.append(QString::fromUtf8(id));
  heldIds_.removeAll(QString::fromUtf8(id));
}

}  // namespace navrillo::test

// The core's entry points, as the module sees them in this test program.
extern "C" void bv_files_request(const char* request_id, const char* json) {
  if (auto* core = navrillo::test::FakeCore::current()) core->request(request_id, json);
}
extern "C" void bv_files_cancel(const char* request_id) {
  if (auto* core = navrillo::test::FakeCore::current()) core->cancel(request_id);
}
