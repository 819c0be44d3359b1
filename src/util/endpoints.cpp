/*
 * Keeps one shared Endpoints holding the defaults, built at first call.
 */
#include "util/endpoints.hpp"

namespace util {

const Endpoints& Endpoints::production() {
  static const Endpoints e{};
  return e;
}

}  // namespace util
