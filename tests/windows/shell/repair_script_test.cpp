// The repair command as Windows runs it: the command interpreter reads the
// script's path whole from a folder whose name holds every character that
// cmd.exe treats specially.
#include "service/platform/wide_text.h"
#include "service/repair_command.h"
#include "support/temp_dir.h"
#include "windows/support/wine.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

struct ScriptRun {
  DWORD exitCode = 0;
  std::string output;
};

// Starts `command` as the firewall repair does (the program quoted, then the
// tail as it is, in the working folder given), with its standard output in a
// pipe.
ScriptRun run(const RepairCommand &command) {
  std::wstring line =
      test::quoteArgument(toWide(command.program)) + L" " + toWide(command.commandLineTail);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
    throw std::runtime_error("cannot create a pipe");
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring folder = toWide(command.workingDirectory);
  BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    throw std::runtime_error("cannot start the interpreter (error " +
                             std::to_string(GetLastError()) + ")");
  }
  ScriptRun result;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
    result.output.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, 60000);
  GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

TEST(RepairScriptTest, RunsFromAFolderNamedWithSpacesAmpersandParenthesesCaretAndPercent) {
  test::TempDir temp;
  // "%e%" would become "expanded" if the path were read as a command line.
  test::ScopedEnv e("e", "expanded");
  auto appDir = temp.path() / L"a b&(c)^d%e%";
  fs::create_directories(appDir / "assets" / "bin");
  std::ofstream(appDir / "assets" / "bin" / "fix-win.bat", std::ios::binary)
      << "@echo off\r\necho ran %~nx0\r\nexit /b 7\r\n";

  auto command = repairCommand(appDir);
  EXPECT_TRUE(fs::path(command.program).is_absolute()) << command.program;
  auto ran = run(command);
  EXPECT_EQ(ran.exitCode, 7u) << ran.output;
  EXPECT_NE(ran.output.find("ran fix-win.bat"), std::string::npos) << ran.output;
}

TEST(RepairScriptTest, ASuccessfulScriptExitsWithZeroAndAFailingOneWithItsCode) {
  test::TempDir temp;
  auto appDir = temp.path() / "plain";
  fs::create_directories(appDir / "assets" / "bin");
  for (int code : {0, 1}) {
    std::ofstream(appDir / "assets" / "bin" / "fix-win.bat", std::ios::binary)
        << "@echo off\r\nexit /b " << code << "\r\n";
    EXPECT_EQ(run(repairCommand(appDir)).exitCode, static_cast<DWORD>(code));
  }
}

} // namespace
} // namespace qv
