/*
 * Hands the page's text synchronously to the receiver.
 */
#include "bridge_proxy.hpp"

namespace framework {

void BridgeProxy::post(const QString& text) {
  // Text posted while no receiver is set is dropped.
  if (receiver_) receiver_(text);
}

}  // namespace framework
