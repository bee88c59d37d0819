// CPU of the idle companion: the window on the main screen, the service
// running with no client, a capture of the default microphone and of the
// default speaker running, measured as the whole process's CPU time over 30 s.
// The reference, measured in the same run and at the same time: an idle Qt
// application that shows one empty window. A third child, the companion
// without captures, tells the window's and service's share from the captures'.
//
// Needs a display and the private sound server (scripts/lib/services.sh).
// The executable plays both roles; the benchmark starts each as a child.

#include "integration/server/test_clients.h"
#include "qt/qt_loop.h"
#include "service/audio/pulse_audio_service.h"
#include "service/settings_store.h"
#include "views/audio/audio_page.h"
#include "views/permission/permission_page.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace qv {
namespace {

using namespace std::chrono_literals;

constexpr auto measureTime = 30s;
constexpr auto settleTime = 3s;

// The companion's main screen through the permission gate, its selectors
// capturing the default devices once the service runs.
int runCompanion(int argc, char **argv, int port, bool withCaptures) {
  QApplication application(argc, argv);
  auto loop = QtLoop::installOnMainThread();
  SettingsStore::instance().initialise();
  PulseAudioService audio;
  AudioPage *page = nullptr;
  PermissionPage::Options options;
  options.mainScreen = [&](AudioService &service, QWidget *parent) {
    AudioPageState::Options state;
    state.server.router.port = port;
    state.server.router.securePort = port + 1;
    state.useProcessTray = false;
    page = new AudioPage(service, state, parent);
    return page;
  };
  QWidget window;
  window.resize(500, 410);
  auto *gate = new PermissionPage(audio, options, &window);
  gate->resize(500, 410);
  window.show();

  // The main screen's device selectors capture the default microphone and
  // speaker by themselves; without captures, the child stops what they started.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!page || !page->state().isServerRunning() || audio.controllers.size() < 2)
      return;
    if (!withCaptures) {
      auto running = audio.controllers; // stopping may take them out of the map
      for (auto &[device, capture] : running)
        capture->stop();
    }
    std::cout << "ready" << std::endl;
    poll.stop();
  });
  poll.start(50);
  return QApplication::exec();
}

int runReference(int argc, char **argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(500, 410);
  window.show();
  QTimer::singleShot(0, [] { std::cout << "ready" << std::endl; });
  return QApplication::exec();
}

// A child in one of the two roles; "ready" on its output says it is idle.
class Child {
public:
  explicit Child(std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe(fds) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    for (auto &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + arguments[0]);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    output_ = ::fdopen(fds[0], "r");
  }
  ~Child() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(output_);
  }
  bool waitReady() {
    char line[4096];
    while (std::fgets(line, sizeof line, output_))
      if (std::strncmp(line, "ready", 5) == 0)
        return true;
    return false;
  }
  // User and system CPU seconds of the whole process so far.
  double cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15)
        ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
  }

private:
  pid_t pid_ = -1;
  FILE *output_ = nullptr;
};

std::string self;

void IdleWindow(benchmark::State &state) {
  int port = test::findFreePorts(4);
  for (auto _ : state) {
    Child companion({self, "--role=companion", "--port=" + std::to_string(port), "--captures=1"});
    Child noCaptures(
        {self, "--role=companion", "--port=" + std::to_string(port + 2), "--captures=0"});
    Child reference({self, "--role=reference"});
    if (!companion.waitReady() || !noCaptures.waitReady() || !reference.waitReady()) {
      state.SkipWithError("a child did not get ready (display and sound server needed)");
      return;
    }
    std::this_thread::sleep_for(settleTime);
    double companionStart = companion.cpuSeconds();
    double noCapturesStart = noCaptures.cpuSeconds();
    double referenceStart = reference.cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measureTime);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double companionCpu = (companion.cpuSeconds() - companionStart) / seconds * 100;
    double noCapturesCpu = (noCaptures.cpuSeconds() - noCapturesStart) / seconds * 100;
    double referenceCpu = (reference.cpuSeconds() - referenceStart) / seconds * 100;
    state.counters["companion_cpu_percent"] = companionCpu;
    state.counters["companion_without_captures_cpu_percent"] = noCapturesCpu;
    state.counters["reference_cpu_percent"] = referenceCpu;
    // CPU time is counted in clock ticks (10 ms): an idle reference may show 0.
    state.counters["tick_percent"] = 100.0 / double(::sysconf(_SC_CLK_TCK)) / seconds;
  }
}
BENCHMARK(IdleWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace qv

int main(int argc, char **argv) {
  if (argc >= 4 && std::string(argv[1]) == "--role=companion") {
    int port = std::stoi(std::string(argv[2]).substr(std::strlen("--port=")));
    bool captures = std::string(argv[3]) == "--captures=1";
    return qv::runCompanion(argc, argv, port, captures);
  }
  if (argc >= 2 && std::string(argv[1]) == "--role=reference")
    return qv::runReference(argc, argv);
  qv::self = argv[0];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
