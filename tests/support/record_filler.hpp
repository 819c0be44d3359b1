#pragma once
// Gives every member of a record a value, walking the records layer's own field tables, so a fixture
// covers every record type and every field without being written out by hand. Values vary with a
// seed: optional members are set for even seeds and left empty for odd ones, lists hold zero, one or
// two elements, enumerations and tagged unions step through their variants, and some strings need
// escapes or are not ASCII. The same seed always gives the same record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "util/records.hpp"

namespace testsupport {

template <class T>
void fill(T& out, std::uint32_t seed);

namespace filler_detail {

inline std::string text(std::uint32_t seed) {
  switch (seed % 4) {
    case 0:
      return "value " + std::to_string(seed);
    case 1:
      return "say \"" + std::to_string(seed) + "\"\n\ttab\\";
    case 2:
      return "caf\xC3\xA9 \xE2\x84\xAA " + std::to_string(seed);
    default:
      return "ctl \x01 " + std::to_string(seed);
  }
}

template <class T>
struct Filler {
  static void fill(T& out, std::uint32_t seed) {
    if constexpr (std::is_same_v<T, bool>) {
      out = seed % 2 == 0;
    } else if constexpr (std::is_integral_v<T>) {
      if constexpr (std::is_signed_v<T>)
        out = static_cast<T>(seed % 2 ? -static_cast<int>(seed % 100) : seed % 100);
      else
        out = static_cast<T>(seed * 7 + 1);
    } else if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(seed % 3 == 0 ? seed : seed + 0.25);
    } else if constexpr (std::is_same_v<T, std::string>) {
      out = text(seed);
    } else if constexpr (std::is_same_v<T, rec::Json>) {
      out = {{"n", seed}, {"s", text(seed)}, {"list", rec::Json::array({1, -2, 2.5, nullptr, true})}};
    } else if constexpr (rec::is_optional<T>::value) {
      if (seed % 2) {
        out.reset();
      } else {
        typename T::value_type v{};
        testsupport::fill(v, seed + 1);
        out = std::move(v);
      }
    } else if constexpr (rec::is_vector<T>::value) {
      out.clear();
      for (std::uint32_t i = 0; i < seed % 3; ++i) {
        typename T::value_type v{};
        testsupport::fill(v, seed * 3 + i + 1);
        out.push_back(std::move(v));
      }
    } else if constexpr (rec::is_string_map<T>::value) {
      out.clear();
      for (std::uint32_t i = 0; i < seed % 3; ++i)
        testsupport::fill(out["key " + std::to_string(i) + text(seed)], seed + i);
    } else if constexpr (rec::is_enum_desc<T>::value) {
      const auto& variants = rec::Describe<T>::variants;
      out = variants[seed % variants.size()].value;
    } else if constexpr (rec::is_union_desc<T>::value) {
      constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(rec::Describe<T>::alternatives)>>;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... alt) {
            (
                [&](const auto& a) {
                  using A = typename std::decay_t<decltype(a)>::Type;
                  if (index++ != seed % count) return;
                  A v{};
                  testsupport::fill(v, seed + 1);
                  out.value = std::move(v);
                }(alt),
                ...);
          },
          rec::Describe<T>::alternatives);
    } else {
      static_assert(rec::is_record<T>::value, "no way to fill this member type");
      std::uint32_t index = 0;
      std::apply(
          [&](const auto&... f) {
            ([&](const auto& fd) { testsupport::fill(out.*(fd.member), seed * 31 + index++); }(f), ...);
          },
          rec::Describe<T>::fields);
    }
  }
};

}  // namespace filler_detail

template <class T>
void fill(T& out, std::uint32_t seed) {
  filler_detail::Filler<T>::fill(out, seed);
}

template <class T>
T filled(std::uint32_t seed) {
  T out{};
  fill(out, seed);
  return out;
}

}  // namespace testsupport
