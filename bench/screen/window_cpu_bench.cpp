// CPU of the whole companion with its window shown (both device selectors
// capturing, their meters moving) against the same process with its window
// hidden (the captures still running, nothing drawn), measured one after the
// other in one run. The companion is the real executable, started once with a
// private home; the figures are its CPU time (user + system, all threads) per
// second of wall time, from /proc.
//
// Needs a display with a window manager and the private sound server
// (scripts/lib/services.sh), and xdotool.

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto settleTime = 3s;
constexpr auto measureTime = 15s;

std::string run(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
      out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The companion, started with a private home and runtime folder.
class Companion {
public:
  explicit Companion(const fs::path &folder) {
    fs::create_directories(folder / "home/Documents");
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_"))
        env.push_back(entry);
    }
    // The sound server's socket lives in the caller's runtime folder.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"))
      env.push_back("PULSE_SERVER=unix:" + std::string(runtime) + "/pulse/native");
    env.push_back("HOME=" + (folder / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    std::vector<char *> envp;
    for (auto &entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    output_ = folder / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = QV_APP_EXECUTABLE;
    char *argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Companion() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }
  std::string output() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // User + system CPU time of every thread, in seconds.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14)
        utime = std::stod(field);
      if (i == 15)
        stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  // CPU seconds per wall second over `time`.
  double load(std::chrono::seconds time) const {
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(time);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpuSeconds() - before) / wall;
  }

private:
  pid_t pid_ = -1;
  fs::path output_;
};

void BM_WindowShownAgainstHidden(benchmark::State &state) {
  const fs::path folder =
      fs::temp_directory_path() / ("qv-window-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    Companion companion(folder);
    std::string window;
    if (!waitFor(
            [&] {
              window = run("xdotool search --onlyvisible --name '^Quorvex AI$' | head -n1");
              return !window.empty();
            },
            60s)) {
      state.SkipWithError("the window did not appear");
      break;
    }
    // Both selectors have started their captures once the service runs.
    if (!waitFor(
            [&] {
              auto out = companion.output();
              return out.find("Service started successfully") != std::string::npos ||
                     out.find("Server address: ") != std::string::npos;
            },
            60s)) {
      state.SkipWithError("the service did not start");
      break;
    }
    std::this_thread::sleep_for(settleTime);
    const double shown = companion.load(measureTime);

    run("xdotool windowunmap --sync " + window);
    std::this_thread::sleep_for(settleTime);
    const double hidden = companion.load(measureTime);

    state.counters["shown_cpu_percent"] = shown * 100.0;
    state.counters["hidden_cpu_percent"] = hidden * 100.0;
    state.counters["shown_over_hidden"] = hidden > 0 ? shown / hidden : 0.0;
    state.SetIterationTime(1.0);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

BENCHMARK(BM_WindowShownAgainstHidden)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
