/*
 * Starts another program with its arguments passed separately: on POSIX through posix_spawn with
 * an argv array, on Windows as a command line quoted argument by argument. The exit code is
 * recorded the first time the end is seen, either by running() polling or by wait() blocking, and
 * later calls reuse it. If neither saw the end, the destructor waits. On POSIX a program killed by
 * a signal reports 128 plus the signal number, so SIGKILL gives 137.
 */
#pragma once
// Another program started by a test, with separate arguments, and waited for.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "service/platform/version_resource.h"
#include "service/platform/wide_text.h"
#include "windows/support/wine.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Passed to posix_spawn so the child inherits this process's environment.
extern char **environ;
#endif

namespace qv::test {

// The folder of the running test program, where its helper programs are built.
inline std::filesystem::path testProgramFolder() {
#ifdef _WIN32
  return runningExecutable().parent_path();
#else
  // Reads the Linux /proc link to find this running binary.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

class ChildProcess {
public:
  ChildProcess(const std::filesystem::path &program, const std::vector<std::string> &arguments) {
#ifdef _WIN32
    // Each argument is quoted separately so spaces stay inside it.
    std::wstring line = quoteArgument(program.wstring());
    for (const auto &argument : arguments)
      line += L" " + quoteArgument(toWide(argument));
    process_ = startProgram(line);
#else
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    // argv points into the strings in all, which must stay alive until posix_spawn returns.
    for (auto &argument : all)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, all[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + all[0]);
#endif
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  // Waits so no ended child is left unreaped once the object is gone.
  ~ChildProcess() {
    if (!waited_)
      wait();
  }

  // True until the program has ended.
  bool running() {
    if (waited_)
      return false;
#ifdef _WIN32
    return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
#else
    int status = 0;
    // WNOHANG returns 0 while the child runs and its pid once it has ended; any other result also
    // counts as not running.
    pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      waited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return ended == 0;
#endif
  }

  // Waits for the end; the exit code.
  int wait() {
#ifdef _WIN32
    if (!waited_) {
      WaitForSingleObject(process_, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process_, &code);
      CloseHandle(process_);
      code_ = static_cast<int>(code);
      waited_ = true;
    }
#else
    if (!waited_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      waited_ = true;
    }
#endif
    return code_;
  }

private:
#ifdef _WIN32
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = 0;
#endif
  bool waited_ = false;
  int code_ = -1;
};

} // namespace qv::test
