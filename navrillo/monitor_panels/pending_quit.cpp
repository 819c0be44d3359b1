/*
 * Turns a pending quit request into the texts of its question and, once confirmed, into the action
 * itself. Both steps branch on the same force flag, so the wording matches what is done.
 */
#include "monitor_panels/pending_quit.hpp"

#include "foundation/localization.hpp"
#include "monitor/process_control.hpp"

namespace navrillo {

QuitConfirmation QuitConfirmation::of(const PendingQuit& request, const LocalizationManager& texts) {
  // The process name is the single argument put into either title.
  const QVariantList name{request.process.name};
  if (request.force)
    return {texts.t(QStringLiteral("process.confirmForce.title"), name),
            texts.t(QStringLiteral("process.confirmForce.message")),
            texts.t(QStringLiteral("common.forceQuit")), texts.t(QStringLiteral("common.cancel"))};
  return {texts.t(QStringLiteral("process.confirmQuit.title"), name),
          texts.t(QStringLiteral("process.confirmQuit.message")), texts.t(QStringLiteral("common.quit")),
          texts.t(QStringLiteral("common.cancel"))};
}

std::optional<AppState::AlertContent> executeQuit(const PendingQuit& request, const SystemRoot& root,
                                                  const LocalizationManager& texts) {
  const ProcessUsage& p = request.process;
  // The sampled start time goes along with the pid because the system may reuse a pid after the
  // process has ended.
  const ProcessControl::Outcome outcome = request.force ? ProcessControl::forceQuit(p.pid, p.startTime, root)
                                                        : ProcessControl::quit(p.pid, p.startTime, root);
  // A successful outcome needs no alert, so the caller gets nothing to show.
  if (outcome) return std::nullopt;
  return AppState::AlertContent{QUuid::createUuid(), texts.t(QStringLiteral("common.error")),
                                outcome.error().message(texts)};
}

}  // namespace navrillo
