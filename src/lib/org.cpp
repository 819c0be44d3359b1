// The organisation profile: read it, and patch it through its own JSON form.
#include "lib/accounts.hpp"

namespace lib {

util::Result<models::OrgProfile> merge_org(const models::OrgProfile& current, const nlohmann::json& patch) {
  nlohmann::json merged = rec::to_value(current);
  if (patch.is_object())
    for (const auto& [key, value] : patch.items())
      if (key != "addedAt") merged[key] = value;
  // The five texts are required by the reader; unknown keys are ignored there.
  auto profile = rec::from_value<models::OrgProfile>(merged);
  if (!profile) return util::fail(std::move(profile).error());
  profile->added_at = current.added_at;
  return profile;
}

util::Task<util::Result<models::OrgProfile>> get_org_profile(AppState& state) {
  auto g = co_await state.store_lock.lock();
  co_return state.store->org;
}

util::Task<util::Result<models::OrgProfile>> update_org_profile(AppState& state, nlohmann::json patch) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  BV_CO_TRY(merged, merge_org(s.org, patch));
  s.org = std::move(merged);
  BV_CO_TRY_VOID(s.save());
  co_return s.org;
}

}  // namespace lib
