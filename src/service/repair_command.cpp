/*
 * Builds the command that runs the firewall repair script for a platform. On Windows the
 * interpreter starts in <app dir>\assets\bin with a fixed tail naming .\fix-win.bat, so the app's
 * path stays off the command line. On Linux "sh" receives the script path as its only argument.
 */
#include "service/repair_command.h"

#include "service/platform/files.h"

#ifdef _WIN32
#include "service/platform/command_interpreter.h"
#endif

namespace qv {

namespace fs = std::filesystem;

namespace {

// <app dir>/<key>, joined as the asset deployment joins them; with backslashes
// only on Windows.
std::string scriptPath(const fs::path &appDir, const std::string &key, RepairPlatform platform) {
  // An app dir of C:\App gives "C:\App/assets/bin", which the loop turns into "C:\App\assets\bin".
  auto text = pathUtf8(appDir) + "/" + key;
  if (platform == RepairPlatform::windows)
    for (char &c : text)
      if (c == '/')
        c = '\\';
  return text;
}

std::string defaultInterpreter() {
#ifdef _WIN32
  return pathUtf8(commandInterpreter());
#else
  return "cmd.exe"; // only ever run on Windows
#endif
}

} // namespace

RepairCommand repairCommand(const fs::path &appDir, RepairPlatform platform,
                            std::optional<std::string> interpreter) {
  if (platform == RepairPlatform::windows) {
    RepairCommand command;
    command.program = interpreter ? *interpreter : defaultInterpreter();
    command.commandLineTail = "/d /v:off /s /c \".\\fix-win.bat\"";
    command.workingDirectory = scriptPath(appDir, "assets/bin", platform);
    return command;
  }
  // Aggregate order is program, arguments, tail, working folder: no tail, and the program's own
  // working folder.
  return {"sh", {scriptPath(appDir, "assets/bin/fix-linux.sh", platform)}, {}, {}};
}

} // namespace qv
