// The window's application object: an exception that leaves an event handler or a slot (a click, a
// timer, a queued call with a background task's result) is caught where Qt hands out the event,
// written to the log with the receiving object's class, and the process goes on. Without it one
// throw in any view ends every terminal, transfer and screen the user has open.
#pragma once

#include <QApplication>
#include <QString>

namespace framework {

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // How many exceptions were caught so far, and the log line of the last one.
  int caught() const { return caught_; }
  QString lastReport() const { return lastReport_; }

 private:
  void report(QObject* receiver, QEvent* event, const char* what);

  int caught_ = 0;
  QString lastReport_;
};

}  // namespace framework
