/*
 * Defines an alert mail rule in two shapes, the full record and the editable input, together with
 * the field names used when they are read or written. Both carry the same settings, so a new
 * setting usually needs a member and a field entry in each.
 */
#pragma once
// Alert mail rules: which logged events are mailed to whom, and how often.
#include <cstdint>
#include <string>
#include <vector>

#include "util/records.hpp"

struct MailRule {
  std::string id;
  std::string name;
  bool enabled = false;
  std::vector<std::string> categories;
  std::string min_severity;
  std::vector<std::string> recipients;
  std::uint32_t throttle_min = 0;
  std::string added_at;
  bool operator==(const MailRule&) const = default;
};

// Has no id or added_at, so input cannot supply either.
struct MailRuleInput {
  std::string name;
  bool enabled = false;
  std::vector<std::string> categories;
  std::string min_severity;
  std::vector<std::string> recipients;
  // Keep equal to the default_value of "throttleMin" below, so that built and parsed inputs agree;
  // MailRule itself starts at 0.
  std::uint32_t throttle_min = 15;
  bool operator==(const MailRuleInput&) const = default;
};

template <>
struct rec::Describe<MailRule> {
  static constexpr std::string_view name = "MailRule";
  static constexpr auto fields = rec::fields(
      rec::field("id", &MailRule::id), rec::field("name", &MailRule::name),
      rec::field("enabled", &MailRule::enabled), rec::field("categories", &MailRule::categories),
      rec::field("minSeverity", &MailRule::min_severity), rec::field("recipients", &MailRule::recipients),
      rec::field("throttleMin", &MailRule::throttle_min),
      rec::field("addedAt", &MailRule::added_at, rec::defaulted));
};

// Categories may be left out and then stay empty, whereas recipients have no such default.
template <>
struct rec::Describe<MailRuleInput> {
  static constexpr std::string_view name = "MailRuleInput";
  static constexpr auto fields =
      rec::fields(rec::field("name", &MailRuleInput::name), rec::field("enabled", &MailRuleInput::enabled),
                  rec::field("categories", &MailRuleInput::categories, rec::defaulted),
                  rec::field("minSeverity", &MailRuleInput::min_severity),
                  rec::field("recipients", &MailRuleInput::recipients),
                  rec::field("throttleMin", &MailRuleInput::throttle_min, rec::default_value<15u>));
};
