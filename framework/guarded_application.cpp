/*
 * Puts a try block around each event delivery; what escapes goes to report(), which counts it,
 * keeps the line for lastReport() and prints it to stderr.
 */
#include "guarded_application.hpp"

#include <QEvent>
#include <QMetaEnum>
#include <cstdio>
#include <exception>

namespace framework {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    report(receiver, event, e.what());
  } catch (...) {
    report(receiver, event, "an exception of an unknown type");
  }
  // Reached only after a catch: Qt is told the event was not handled, and whatever the handler had
  // left to do is skipped.
  return false;
}

void GuardedApplication::report(QObject* receiver, QEvent* event, const char* what) {
  ++caught_;
  // valueToKey() returns null for a type with no name in the enum, such as one registered at run
  // time.
  const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event ? event->type() : QEvent::None);
  const char* cls = receiver ? receiver->metaObject()->className() : "no receiver";
  const QString name = receiver ? receiver->objectName() : QString();
  lastReport_ =
      QStringLiteral("an exception left the %1 handler of %2%3: %4")
          .arg(QString::fromLatin1(type ? type : "unknown event"), QString::fromLatin1(cls),
               name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(name), QString::fromUtf8(what));
  std::fprintf(stderr, "brevane: %s\n", lastReport_.toUtf8().constData());
  std::fflush(stderr);
}

}  // namespace framework
