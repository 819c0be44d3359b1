#pragma once
// A large listing's answer written straight as the compact text of its generic value, without
// building that value (a fleet of 100,000 servers as generic values takes hundreds of megabytes and
// most of the call's time). It travels as the call's generic value all the same: a binary value of
// its own subtype, which no JSON answer can be. The bridge sends its text as it is; in-process
// callers turn it back into the generic value with answer_value. The text is the one
// rec::dump_compact gives for that value (rec::append_sorted_compact).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace lib {

inline constexpr std::uint64_t kPreparedAnswerSubtype = 0x4a53;

// The answer carrying this compact JSON text.
inline nlohmann::json prepared_answer_text(std::string_view text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPreparedAnswerSubtype);
}

// The answer for a record or list of records, as rec::to_value(v) would give it.
template <class T>
nlohmann::json prepared_answer_value(const T& v) {
  std::string text;
  rec::append_sorted_compact(v, text);
  return prepared_answer_text(text);
}

// The text of a prepared answer, or nothing for any other value.
inline std::optional<std::string_view> prepared_text(const nlohmann::json& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& b = v.get_binary();
  if (!b.has_subtype() || b.subtype() != kPreparedAnswerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The generic value of an answer, prepared or not.
inline nlohmann::json answer_value(nlohmann::json v) {
  if (auto text = prepared_text(v)) return nlohmann::json::parse(*text);
  return v;
}

}  // namespace lib
