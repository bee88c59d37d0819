#include "service/repair_command.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The script's path never reaches the command line that cmd.exe reads: the
// interpreter starts in the script's folder, whatever characters the profile
// path holds.
TEST(RepairCommandTest, WindowsRunsTheInterpreterInTheScriptsFolder) {
  const std::string interpreter = "C:\\Windows\\System32\\cmd.exe";
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\A B\\AppData\\Local\\Quorvex AI\\Quorvex AI",
       "C:\\Users\\A B\\AppData\\Local\\Quorvex AI\\Quorvex AI\\assets\\bin"},
      {"C:\\Users\\a b&(c)^d%e%!f\\AppData\\Local\\Q",
       "C:\\Users\\a b&(c)^d%e%!f\\AppData\\Local\\Q\\assets\\bin"},
  };
  for (const auto &[appDir, folder] : cases) {
    auto command = repairCommand(appDir, RepairPlatform::windows, interpreter);
    EXPECT_EQ(command,
              (RepairCommand{interpreter, {}, "/d /v:off /s /c \".\\fix-win.bat\"", folder}))
        << appDir;
  }
}

TEST(RepairCommandTest, LinuxRunsTheShellWithThePathAsOneArgument) {
  EXPECT_EQ(
      repairCommand("/home/a b/.local/share/Quorvex AI/Quorvex AI", RepairPlatform::linux),
      (RepairCommand{
          "sh", {"/home/a b/.local/share/Quorvex AI/Quorvex AI/assets/bin/fix-linux.sh"}, "", {}}));
}

#ifdef _WIN32
// Never the bare name, which Windows looks up in the program's folder first.
TEST(RepairCommandTest, TheInterpreterIsAFullPathToAnExistingFile) {
  auto program = std::filesystem::path(repairCommand("C:\\x").program);
  EXPECT_TRUE(program.is_absolute()) << program;
  EXPECT_TRUE(std::filesystem::is_regular_file(program)) << program;
}
#endif

} // namespace
} // namespace qv
