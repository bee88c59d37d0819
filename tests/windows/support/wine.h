#pragma once
// Helpers for the Windows tests that run under Wine: start Windows and Linux
// programs, wait for Windows messages.

#include "service/platform/wide_text.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::test {

// True when the program runs under Wine.
inline bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// One argument of a Windows command line, quoted so that the standard
// parsing gives it back unchanged.
inline std::wstring quoteArgument(const std::wstring &argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

// Starts `commandLine`; the process handle, or none for a Linux program
// (Wine gives no handle for those).
inline HANDLE startProgram(std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    throw std::runtime_error("cannot start a program (error " + std::to_string(GetLastError()) +
                             ")");
  if (process.hThread)
    CloseHandle(process.hThread);
  return process.hProcess;
}

// Runs a Windows program and waits for it; returns its exit code.
inline DWORD runProgram(const std::wstring &commandLine,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  HANDLE process = startProgram(commandLine);
  DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(limit.count()));
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0)
    throw std::runtime_error("a program did not end in time");
  return code;
}

// The Linux path of a Windows path, under Wine.
inline std::string linuxPath(const std::filesystem::path &path) {
  using Function = char *(CDECL *)(const wchar_t *);
  auto convert = reinterpret_cast<Function>(reinterpret_cast<void *>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert)
    throw std::runtime_error("not running under Wine");
  char *converted = convert(path.c_str());
  if (!converted)
    throw std::runtime_error("no Linux path for " + path.string());
  std::string result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

// Runs a shell command line on the Linux side of Wine and waits for it;
// returns its exit status. With no handle to wait on, the shell leaves its
// status in a file when it is done.
inline DWORD runLinuxShell(const std::string &command,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  static int runs = 0;
  auto status = std::filesystem::temp_directory_path() /
                ("qv-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(++runs) + ".status");
  auto statusPath = linuxPath(status);
  std::string script = "(" + command + "); echo $? > '" + statusPath + ".part'; mv '" + statusPath +
                       ".part' '" + statusPath + "'";
  if (HANDLE process = startProgram(L"/bin/sh -c " + quoteArgument(toWide(script))))
    CloseHandle(process);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(status)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the shell command did not end in time: " + command);
    Sleep(10);
  }
  DWORD code = 0;
  std::ifstream(status) >> code;
  std::filesystem::remove(status);
  return code;
}

// A Linux program running in the background, started through the shell on the
// Linux side of Wine; its output lines go to a file. The program must end by
// itself (tests tell it when, through a file or its own time limit): a Linux
// program ended by a signal from a test has upset the Wine test process.
class LinuxProcess {
public:
  // `command` is one simple command, which the shell replaces itself with;
  // the output goes to the file `name`.out in `folder`.
  LinuxProcess(const std::filesystem::path &folder, const std::string &name,
               const std::string &command)
      : output_(folder / (name + ".out")) {
    std::ofstream(output_).flush();
    std::string script = "exec " + command + " > '" + linuxPath(output_) + "' 2>&1";
    if (HANDLE process = startProgram(L"/bin/sh -c " + quoteArgument(toWide(script))))
      CloseHandle(process);
  }
  LinuxProcess(const LinuxProcess &) = delete;
  LinuxProcess &operator=(const LinuxProcess &) = delete;

  // The complete lines the program has written so far.
  std::vector<std::string> lines() const {
    std::ifstream in(output_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> result;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      result.push_back(text.substr(at, end - at));
    return result;
  }

  // The lines once `done` holds for them, or once `limit` has passed (the
  // limit only keeps a broken test from hanging).
  std::vector<std::string>
  linesWhen(const std::function<bool(const std::vector<std::string> &)> &done,
            std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto all = lines();
      if (done(all) || std::chrono::steady_clock::now() > deadline)
        return all;
      Sleep(10);
    }
  }

private:
  std::filesystem::path output_;
};

// Dispatches the calling thread's Windows messages until `done()` or `limit`;
// true when `done()`. The limit only keeps a broken test from hanging.
inline bool dispatchMessagesUntil(const std::function<bool()> &done,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!done())
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

} // namespace qv::test
