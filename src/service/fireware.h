#pragma once
// Firewall repair: deploys the shipped assets, runs the repair script that
// opens the companion's ports, logs everything it prints and answers whether
// it exited with code 0.

#include "core/task.h"
#include "service/asset.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class Logger;

// The program and its separate arguments; never one command line.
struct RepairCommand {
  std::string program;
  std::vector<std::string> arguments;
  bool operator==(const RepairCommand &) const = default;
};

enum class RepairPlatform { windows, linux };

#ifdef _WIN32
inline constexpr RepairPlatform currentRepairPlatform = RepairPlatform::windows;
#else
inline constexpr RepairPlatform currentRepairPlatform = RepairPlatform::linux;
#endif

// "cmd.exe" "/c" <app dir>/assets/bin/fix-win.bat on Windows;
// "sh" <app dir>/assets/bin/fix-linux.sh on Linux.
RepairCommand repairCommand(const std::filesystem::path &appDir,
                            RepairPlatform platform = currentRepairPlatform);

struct FirewallRepairOptions {
  Logger *logger = nullptr;        // the thread's logger when none is given
  std::optional<AssetPlace> place; // the running program's when none is given
};

// Runs the repair; true when the script exits with code 0. Fails when the
// deployment fails or the script cannot be started.
Task<bool> fixFireware(FirewallRepairOptions options = {});

} // namespace qv
