#pragma once
// Firewall repair: deploys the shipped assets, runs the repair script that
// opens the companion's ports, logs everything it prints and answers whether
// it exited with code 0.

#include "core/task.h"
#include "service/asset.h"
#include "service/repair_command.h"

#include <optional>

namespace qv {

class Logger;

struct FirewallRepairOptions {
  Logger *logger = nullptr;        // the thread's logger when none is given
  std::optional<AssetPlace> place; // the running program's when none is given
};

// Runs the repair; true when the script exits with code 0. Fails when the
// deployment fails or the script cannot be started.
Task<bool> fixFireware(FirewallRepairOptions options = {});

} // namespace qv
