#pragma once
// How a source hands a wire message to the clients: the controller's `send`,
// which posts it to the running server service and drops it when there is none.

#include "service/server/wire.h"

#include <functional>

namespace qv {

using WireSender = std::function<void(AnyWireEvent)>;

} // namespace qv
