#pragma once
// Starts the server service when the companion starts: the certificate
// setting of the installation (or the generated one), the static folder under
// the application data folder, and the addresses to open logged as
// "Server address: <url>".

#include "core/task.h"
#include "service/server/server_service.h"

#include <filesystem>
#include <memory>

namespace qv {

// Starts the service with the installation settings and static folder of
// `appDir`. Yields the running service, or null when it could not start
// (logged with "Failed to start server: ").
Task<std::shared_ptr<ServerService>> launchServer(std::filesystem::path appDir);

} // namespace qv
