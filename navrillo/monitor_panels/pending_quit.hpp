// The one quit request the ribbon holds while it asks the user: the process as the panel showed it
// and whether to force it. The confirmation's texts follow the force flag; carrying the request out
// signals the process only when it is still the one that was sampled (its start time is checked
// under the engine's /proc), and a failure becomes the application's alert.
#pragma once

#include <QUuid>
#include <optional>

#include "foundation/app_state.hpp"
#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"

namespace navrillo {

class LocalizationManager;

struct PendingQuit {
  QUuid id;
  ProcessUsage process;
  bool force = false;
  static PendingQuit make(const ProcessUsage& process, bool force) {
    return {QUuid::createUuid(), process, force};
  }
};

struct QuitConfirmation {
  QString title, message, confirm, cancel;
  static QuitConfirmation of(const PendingQuit& request, const LocalizationManager& texts);
};

// Ends the process; the alert to show when that failed.
std::optional<AppState::AlertContent> executeQuit(const PendingQuit& request, const SystemRoot& root,
                                                  const LocalizationManager& texts);

}  // namespace navrillo
