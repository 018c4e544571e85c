#pragma once

#include "zorvtessorsupport/Broker.h"

namespace zorvtessorsupport::detail {

// Hands `request` to its peer's handler on this thread; false when no peer takes its message id.
bool DispatchToPeer(const PeerRequest& request, const Responder& responder);

}  // namespace zorvtessorsupport::detail
