// The network panel's panic switch: one button cuts the internet by switching the Wi-Fi radio off
// (after a confirmation) and brings it back (without one); wired connections are never touched. The
// switching runs nmcli off the main thread; where nmcli is missing or NetworkManager does not answer
// the button is greyed and says why, in the tool's own words where it gave any.
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/background.hpp"
#include "monitor_panels/detail/network_controls.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/network_detail_panel.hpp"

namespace navrillo {

// Builds the button and its caption without any state. The caption starts empty, and refreshPanic
// sets both later from wifi_, wifiOn_ and panicNote_.
QWidget* NetworkDetailPanel::buildPanicGroup(QWidget* parent) {
  const LocalizationManager& t = graph_.localization;
  auto* group = new QWidget(parent);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  panicButton_ =
      new PanicButton(t.t(QStringLiteral("panic.button")), t.t(QStringLiteral("panic.restore")), group);
  // The direction is chosen at click time from wifiOn_, the last state that nmcli actually
  // reported, so one button serves both ways. Only the cutting branch asks first.
  connect(panicButton_, &QAbstractButton::clicked, this, [this] {
    if (wifiOn_)
      confirmPanic();
    else
      restoreInternet();
  });
  column->addWidget(panicButton_, 0, Qt::AlignTrailing);
  panicLabel_ = new PanelLabel(QString(), kitFont(9), role(&Palette::textTertiary), group);
  panicLabel_->setWrap(PanelLabel::Wrap::lines);
  panicLabel_->setAlign(PanelLabel::Align::trailing);
  panicLabel_->setFixedWidth(220);
  column->addWidget(panicLabel_, 0, Qt::AlignTrailing);
  return group;
}

QMessageBox* NetworkDetailPanel::panicConfirmation() const {
  return panicConfirmation_;
}

// Picks the caption by precedence: an unusable tool first, then a note left by cutInternet, then
// the plain "off" text. An empty result means there is nothing to say, and refreshPanic hides the
// label.
QString NetworkDetailPanel::panicText() const {
  const LocalizationManager& t = graph_.localization;
  if (!wifi_.available()) {
    switch (wifi_.problem) {
      case WiFiState::Problem::missing:
        return t.t(QStringLiteral("panic.unavailable.missing"));
      case WiFiState::Problem::timedOut:
        // Milliseconds are rounded up to whole seconds: 10000 gives 10999 / 1000 = 10, and 1500
        // gives 2499 / 1000 = 2, so a short timeout is never shown as 0.
        return t.t(QStringLiteral("panic.unavailable.timeout"), {(graph_.wifiTimeoutMs + 999) / 1000});
      case WiFiState::Problem::failed:
      case WiFiState::Problem::none:
        break;
    }
    // Both remaining cases arrive here. The tool's own sentence wins, and the exit code is shown
    // only when the tool said nothing.
    if (!wifi_.toolSentence.isEmpty()) return wifi_.toolSentence;
    return t.t(QStringLiteral("panic.unavailable.failed"), {wifi_.exitCode});
  }
  if (panicNote_) return *panicNote_;
  if (!wifiOn_) return t.t(QStringLiteral("panic.active"));
  return {};
}

void NetworkDetailPanel::refreshPanic() {
  // Callers may arrive before buildPanicGroup has made the button; there is nothing to update
  // then.
  if (!panicButton_) return;
  panicButton_->setWiFi(wifiOn_, wifi_.available());
  const QString text = panicText();
  // "Wi-Fi is off" alone is in the danger colour; a note or an explanation is a caption.
  const bool warning = wifi_.available() && !panicNote_ && !wifiOn_;
  panicLabel_->setColor(role(warning ? &Palette::danger : &Palette::textTertiary));
  panicLabel_->setText(text);
  panicLabel_->setVisible(!text.isEmpty());
}

void NetworkDetailPanel::confirmPanic() {
  // While a confirmation is still held, another click must not stack a second one on top of it.
  if (panicConfirmation_) return;
  const LocalizationManager& t = graph_.localization;
  panicConfirmation_ =
      askToConfirm(this, t.t(QStringLiteral("panic.confirm.title")),
                   t.t(QStringLiteral("panic.confirm.message")), t.t(QStringLiteral("panic.confirm.action")),
                   t.t(QStringLiteral("common.cancel")), [this] { cutInternet(); });
}

void NetworkDetailPanel::cutInternet() {
  // The panel can be destroyed while the tool runs, so the result handler holds a QPointer and
  // checks it first. The timeout is copied into the worker, which therefore does not touch the
  // panel.
  QPointer<NetworkDetailPanel> self(this);
  const int timeout = graph_.wifiTimeoutMs;
  detached([timeout] { return NetworkKillSwitch::setWiFi(false, timeout); },
           [self](int switched) {
             if (!self) return;
             // Zero means nothing was switched off and leaves the failure note; any other result
             // leaves the note about wired connections. The note is set before refreshPanic
             // because panicText reads it.
             self->panicNote_ = self->graph_.localization.t(
                 switched == 0 ? QStringLiteral("panic.failed") : QStringLiteral("panic.ethernetNote"));
             self->refreshPanic();
             // wifiOn_ is not changed here. The button turns to its restore side only once this
             // fresh read reports the radio off.
             self->refreshWiFiState();
           });
}

void NetworkDetailPanel::restoreInternet() {
  QPointer<NetworkDetailPanel> self(this);
  const int timeout = graph_.wifiTimeoutMs;
  detached([timeout] { return NetworkKillSwitch::setWiFi(true, timeout); },
           [self](int) {
             if (!self) return;
             // Drops the note left by cutInternet whatever the result was, because it would
             // otherwise keep hiding the state text. The read that follows settles what the button
             // shows.
             self->panicNote_.reset();
             self->refreshPanic();
             self->refreshWiFiState();
           });
}

void NetworkDetailPanel::refreshWiFiState() {
  if (!graph_.capabilities.wifiKillSwitch) return;
  QPointer<NetworkDetailPanel> self(this);
  const int timeout = graph_.wifiTimeoutMs;
  detached([timeout] { return NetworkKillSwitch::state(timeout); },
           [self](WiFiState state) {
             if (!self) return;
             self->wifi_ = state;
             // A read that got no answer leaves wifiOn_ at its last known value: after "on" and
             // then a timeout it is still true, while wifi_ carries the reason for the caption.
             if (state.available()) self->wifiOn_ = state.on;
             // Counts every finished read, failed ones included.
             ++self->wifiReads_;
             self->refreshPanic();
           });
}

}  // namespace navrillo
