#pragma once
// The command that runs the shipped firewall repair script.

#include <filesystem>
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
  std::string workingDirectory; // empty: the program's own

  bool operator==(const RepairCommand &) const = default;
};

// On Windows: the command interpreter (`interpreter`, by default %ComSpec% or
// cmd.exe in the system folder) started in the script's folder
// <app dir>\assets\bin with the tail
//   /d /v:off /s /c ".\fix-win.bat"
// The script's path never reaches cmd.exe's command line, which it reads
// itself: quotes keep spaces, &, (, ) and ^ literal, but nothing keeps
// %name% in a path from being expanded. The working folder is handed to the
// system as it is. /d skips AutoRun commands, /v:off keeps "!" literal
// whatever the registry says, /s takes the text between the outer quotes as
// it is, and ".\" keeps the search in the working folder.
// On Linux: "sh" <app dir>/assets/bin/fix-linux.sh.
RepairCommand repairCommand(const std::filesystem::path &appDir,
                            RepairPlatform platform = currentRepairPlatform,
                            std::optional<std::string> interpreter = std::nullopt);

} // namespace qv
