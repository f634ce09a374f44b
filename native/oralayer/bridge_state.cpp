// The one instance of the bridge's process-wide state.
#include "bridge_state.h"

namespace tw {

BridgeState& BridgeState::instance() {
  // Built on first use, so that it is ready whatever static constructor of
  // the library asks for it first, and never destroyed: natives running on
  // other threads while the process exits must still find it.
  static BridgeState* state = new BridgeState();
  return *state;
}

}  // namespace tw
