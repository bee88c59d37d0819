#pragma once
// The command that runs the shipped firewall repair script.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv {

enum class RepairPlatform { windows, linux };

#ifdef _WIN32
inline constexpr RepairPlatform currentRepairPlatform = RepairPlatform::windows;
#else
inline constexpr RepairPlatform currentRepairPlatform = RepairPlatform::linux;
#endif

// A program with its arguments, never one command line for a shell to split.
struct RepairCommand {
  std::string program;
  std::vector<std::string> arguments; // each passed as one argument
  // Windows only: text that ends the command line as it is, for a program
  // (cmd.exe) that does not split its command line by the usual rules.
  std::string commandLineTail;
  std::map<std::string, std::string> environment; // added to the inherited one

  bool operator==(const RepairCommand &) const = default;
};

// The variable that carries the script's path to the command interpreter.
inline constexpr const char *repairScriptVariable = "QV_REPAIR_SCRIPT";

// On Windows: the command interpreter (`interpreter`, by default %ComSpec% or
// cmd.exe in the system folder) with the tail
//   /d /v:off /s /c ""%QV_REPAIR_SCRIPT%""
// and QV_REPAIR_SCRIPT set to <app dir>\assets\bin\fix-win.bat. The path comes
// through the variable because cmd.exe reads its command line itself: quotes
// keep spaces, &, (, ) and ^ literal, but nothing keeps %name% from being
// expanded, while a variable's value is expanded once and never read again.
// /d skips AutoRun commands, /v:off keeps "!" literal whatever the registry
// says, /s takes the text between the outer quotes as it is.
// On Linux: "sh" <app dir>/assets/bin/fix-linux.sh.
RepairCommand repairCommand(const std::filesystem::path &appDir,
                            RepairPlatform platform = currentRepairPlatform,
                            std::optional<std::string> interpreter = std::nullopt);

} // namespace qv
