/*
 * Ranks severity text so that levels can be compared as numbers.
 */
#include "models/app_event.hpp"

int severity_rank(std::string_view severity) {
  if (severity == "error") return 2;
  if (severity == "warn") return 1;
  return 0;
}
