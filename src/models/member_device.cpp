/*
 * Picks the name a device is stored under, trimming only to test for blankness.
 */
#include "models/member_device.hpp"

#include "models/unicode_text.hpp"

namespace models {

std::string device_display_name(std::string_view given) {
  if (trim_unicode_ws(given).empty()) return std::string(kUnnamedDevice);
  return first_chars(given, kMaxDeviceNameChars);
}

}  // namespace models
