// The bridge's process-wide state lives in bridge_state.h (its one instance
// is made inline on first use); this unit keeps the frame library's layout.
#include "bridge_state.h"
