#pragma once
// The one object the page sees on the QWebChannel: text in through post(), text out through the
// message signal. Everything else lives in bridge::Session.
#include <QObject>
#include <QString>
#include <functional>

namespace framework {

class BridgeProxy : public QObject {
  Q_OBJECT
 public:
  using Receiver = std::function<void(const QString&)>;
  explicit BridgeProxy(QObject* parent = nullptr) : QObject(parent) {}
  void set_receiver(Receiver r) { receiver_ = std::move(r); }

 public Q_SLOTS:
  void post(const QString& text);

 Q_SIGNALS:
  void message(const QString& text);

 private:
  Receiver receiver_;
};

}  // namespace framework
