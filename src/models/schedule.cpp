/*
 * Turns the input into a schedule record, copying kind, targets, script and cadence without
 * checking that they fit together.
 */
#include "models/schedule.hpp"

#include "util/ids.hpp"

namespace models {

Schedule make_schedule(const ScheduleInput& input) {
  Schedule s;
  s.id = util::new_id(kScheduleIdPrefix);
  s.name = input.name;
  s.kind = input.kind;
  s.enabled = input.enabled;
  s.server_ids = input.server_ids;
  s.script = input.script;
  s.cf_action = input.cf_action;
  s.cadence = input.cadence;
  s.added_at = util::now_iso();
  return s;
}

}  // namespace models
