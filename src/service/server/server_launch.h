#pragma once
// Starts the server service when the companion starts: the certificate
// setting of the installation (or the generated one), the static folder under
// the application data folder, and the addresses to open logged as
// "Server address: <url>".

#include "core/task.h"
#include "service/server/server_service.h"

#include <memory>

namespace qv {

// Yields the running service, or null when it could not start (logged with
// "Failed to start server: ").
Task<std::shared_ptr<ServerService>> launchServer();

} // namespace qv
