// The real executable on a display with a window manager and a tray host:
// one running copy, the window's geometry, title and size limits as the X
// server reports them, the close button, and a socket left by a killed copy.
// Each copy gets a private runtime folder and home; the server takes the
// first free port pair, which is read from its "Server address: " line.

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, which AppProcess copies with a few entries dropped for each copy it
// starts.
extern char **environ;

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a shell command and returns all its standard output. Standard error is discarded, and a
// command that cannot be started yields an empty string.
std::string run(const std::string &command) {
  std::string out;
  if (FILE *pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[512];
    // fgets stops at each newline or after 511 bytes, so a long line arrives in several pieces
    // that are simply appended.
    while (std::fgets(buffer, sizeof buffer, pipe))
      out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Polls `done` every 20 ms until it holds (true) or a check finds the deadline passed (false).
// `done` is tried before the clock, so a condition already met returns true even with a zero
// limit.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One copy of the companion with its own output file.
class AppProcess {
public:
  AppProcess(const fs::path &runtime, const fs::path &home, const fs::path &output) {
    std::vector<std::string> env;
    // Drops HOME and every XDG_ variable, so the copy sees only the private runtime folder and
    // home added below and none of the caller's XDG folders.
    for (char **e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("HOME=") &&
          !entry.starts_with("XDG_"))
        env.push_back(entry);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.push_back("HOME=" + home.string());
    // envp points into the strings of `env`, which must stay alive and unchanged until posix_spawn
    // has returned.
    std::vector<char *> envp;
    for (auto &entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 is opened on the output file in append mode and descriptor 2 is
    // duplicated from it. Standard output and error then land in the one file that text() reads.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = QV_APP_EXECUTABLE;
    char *argv[] = {program.data(), nullptr};
    // Uses no spawn attributes, and argv holds only the program path. On failure pid_ stays -1 and
    // the constructor throws.
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
  }
  // A copy still running when the object goes is killed and reaped, so no test leaves a process
  // behind.
  ~AppProcess() {
    if (!exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }
  // Reaps the child at most once and caches the result in code_, because waitpid reports a child
  // only one time. A normal exit keeps its status; a signal becomes 128 plus its number, so
  // SIGKILL (9) gives 137.
  bool exited() {
    if (code_)
      return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_)
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_.has_value();
  }
  // Empty when the copy is still running after `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    waitFor([&] { return exited(); }, limit);
    return code_;
  }
  // The global ::kill is named explicitly because this member hides it. SIGKILL cannot be caught,
  // so the copy gets no chance to clean up. The wait reaps it and records code_.
  void kill() {
    ::kill(pid_, SIGKILL);
    waitExit(5s);
  }

private:
  // Stays -1 until posix_spawn fills it.
  pid_t pid_ = -1;
  // Set once the child has been reaped: the exit code, or 128 plus the signal.
  std::optional<int> code_;
};

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Every check talks to the X server through DISPLAY, so without one the test stops here.
    ASSERT_TRUE(std::getenv("DISPLAY")) << "no display: run the tests through scripts/test.sh";
    // A real Documents folder inside the private home; the last test replaces it with a file.
    fs::create_directories(home / "Documents");
    // The runtime folder gets owner read, write and search only (0700), replacing the mode it was
    // created with.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  }

  std::unique_ptr<AppProcess> start(const std::string &name) {
    return std::make_unique<AppProcess>(runtime.path(), home, output(name));
  }
  // Each copy's standard output and error go to `<name>.out` in the runtime folder.
  fs::path output(const std::string &name) const { return runtime.path() / (name + ".out"); }
  std::string text(const std::string &name) const { return test::readFile(output(name)); }

  // Width and height as xwininfo reports them. Returns {0, 0} when either is missing, as for a
  // window that no longer exists.
  std::pair<int, int> size(const std::string &window) {
    auto info = run("xwininfo -id " + window);
    std::smatch w, h;
    std::regex_search(info, w, std::regex(R"(Width: (\d+))"));
    std::regex_search(info, h, std::regex(R"(Height: (\d+))"));
    if (w.empty() || h.empty())
      return {0, 0};
    return {std::stoi(w[1]), std::stoi(h[1])};
  }
  // The visible main windows titled "Quorvex AI" of a process (the tray
  // icon's window carries the name too; only a main window is 410 high).
  std::vector<std::string> windowsOf(pid_t pid) {
    // The caret and dollar anchor the pattern, so only windows named exactly Quorvex AI match.
    std::istringstream ids(run("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                               " --name '^Quorvex AI$'"));
    std::vector<std::string> list;
    for (std::string id; ids >> id;)
      if (size(id).second == 410)
        list.push_back(id);
    return list;
  }
  // Polls for up to 30 s for the copy's first main window. Returns the empty string when none
  // appeared.
  std::string waitWindow(AppProcess &app) {
    std::string window;
    waitFor(
        [&] {
          auto list = windowsOf(app.pid());
          if (!list.empty())
            window = list.front();
          return !window.empty();
        },
        30s);
    return window;
  }
  std::string activeWindow() {
    auto id = run("xdotool getactivewindow");
    // xdotool ends its output with a newline; stripping it lets the id compare equal to those from
    // windowsOf.
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back())))
      id.pop_back();
    return id;
  }
  // True once the copy has written its server address line to its output file.
  bool serverAnswered(const std::string &name) {
    return text(name).find("Server address: http://localhost:") != std::string::npos;
  }

  // Declared before `home`, which is initialised from it, so this member order must be kept.
  test::TempDir runtime;
  fs::path home = runtime.path() / "home";
};

TEST_F(WindowTest, ASecondCopyEndsWithZeroAndTheFirstWindowComesToTheFront) {
  auto first = start("first");
  auto window = waitWindow(*first);
  ASSERT_FALSE(window.empty()) << text("first");
  // A newly shown window is expected to take the focus within 10 s.
  ASSERT_TRUE(waitFor([&] { return activeWindow() == window; }, 10s)) << "shown active";

  // Minimising first makes the later check meaningful: the window can only become active again
  // because the second copy asked for it.
  run("xdotool windowminimize " + window);
  ASSERT_TRUE(waitFor([&] { return activeWindow() != window; }, 5s));

  auto second = start("second");
  // The second copy must hand over to the first and end within 2 s instead of opening a window of
  // its own.
  auto code = second->waitExit(2s);
  ASSERT_TRUE(code) << "the second copy is still running";
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(waitFor([&] { return activeWindow() == window; }, 5s))
      << "the first window comes to the front";
  // There is still exactly one main window, and the first copy is still running.
  EXPECT_EQ(windowsOf(first->pid()).size(), 1u);
  EXPECT_FALSE(first->exited());
}

TEST_F(WindowTest, TheWindowHasItsTitleSizeAndLimits) {
  auto app = start("app");
  auto window = waitWindow(*app);
  ASSERT_FALSE(window.empty()) << text("app");
  // The window opens at 500 by 410.
  EXPECT_TRUE(waitFor([&] { return size(window) == std::pair{500, 410}; }, 5s));
  auto props = run("xprop -id " + window + " WM_NAME _NET_WM_NAME WM_NORMAL_HINTS");
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"Quorvex AI\""), std::string::npos) << props;
  // The size hints allow widths from 500 to 600 and fix the height at 410.
  EXPECT_NE(props.find("minimum size: 500 by 410"), std::string::npos) << props;
  EXPECT_NE(props.find("maximum size: 600 by 410"), std::string::npos) << props;

  struct Case {
    int width, height, wantWidth;
  };
  // Each request is clamped into the hints. 800 by 700 gives 600 by 410, and 300 by 100 gives 500
  // by 410. 550 by 500 keeps the width 550, while the height stays 410.
  for (auto c : {Case{800, 700, 600}, Case{300, 100, 500}, Case{550, 500, 550}}) {
    run("xdotool windowsize " + window + " " + std::to_string(c.width) + " " +
        std::to_string(c.height));
    EXPECT_TRUE(waitFor(
        [&] {
          return size(window) == std::pair{c.wantWidth, 410};
        },
        5s))
        << c.width << "x" << c.height << " gave " << size(window).first << "x"
        << size(window).second;
  }
  // Resizing did not stop the start-up: the server still reports its address.
  EXPECT_TRUE(waitFor([&] { return serverAnswered("app"); }, 30s)) << text("app");
}

// What a window manager sends when the title bar's close button is pressed.
void sendDeleteWindow(const std::string &window) {
  // Connects to the display named by DISPLAY.
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  // Interns an atom, creating it if it does not exist yet. A failed request gives XCB_ATOM_NONE,
  // and the reply is freed either way.
  auto atom = [&](const char *name) {
    auto reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  // xdotool prints window ids in decimal, which stoul reads directly.
  event.window = static_cast<xcb_window_t>(std::stoul(window));
  event.type = atom("WM_PROTOCOLS");
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW and a timestamp.
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Sent without propagation and with no event mask, so the event goes to the client that created
  // the window.
  xcb_send_event(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char *>(&event));
  // The request is only queued until flushed; the connection is closed right after.
  xcb_flush(connection);
  xcb_disconnect(connection);
}

TEST_F(WindowTest, TheCloseButtonEndsTheProcess) {
  auto app = start("app");
  auto window = waitWindow(*app);
  ASSERT_FALSE(window.empty()) << text("app");
  // Waiting for the server line first means the close arrives after start-up has finished.
  ASSERT_TRUE(waitFor([&] { return serverAnswered("app"); }, 30s)) << text("app");
  // Under Xvfb a message sent the moment the service came up is now and then
  // not delivered at all (the client sees no event): ask again each second,
  // as a person would press the button again.
  std::optional<int> code;
  // Up to ten presses, each followed by a one-second wait for the exit.
  for (int press = 0; press < 10 && !code; ++press) {
    sendDeleteWindow(window);
    code = app->waitExit(1s);
  }
  ASSERT_TRUE(code) << "still running after the close of " << window << "\n" << text("app");
  // Closing the window ends the process with status 0.
  EXPECT_EQ(*code, 0);
}

TEST_F(WindowTest, ASocketLeftByAKilledCopyDoesNotStopTheNextStart) {
  auto killed = start("killed");
  ASSERT_FALSE(waitWindow(*killed).empty()) << text("killed");
  // The copy is killed before it can remove its socket file, which stays in the runtime folder.
  killed->kill();
  ASSERT_TRUE(fs::exists(runtime.path() / "quorvex_ai")) << "the killed copy left its socket";

  auto next = start("next");
  auto window = waitWindow(*next);
  ASSERT_FALSE(window.empty()) << text("next");
  // The next copy is not stopped by the left socket: it shows its window, keeps running and starts
  // the server.
  EXPECT_FALSE(next->exited());
  EXPECT_TRUE(waitFor([&] { return serverAnswered("next"); }, 30s)) << text("next");
}

TEST_F(WindowTest, AFailedStartStepIsLoggedAndTheWindowStaysWithoutTheService) {
  // A Documents "folder" that is a file: the settings store cannot be made.
  fs::remove_all(home / "Documents");
  // A file where the Documents folder should be.
  test::writeFile(home / "Documents", "not a folder");
  auto app = start("app");
  auto window = waitWindow(*app);
  ASSERT_FALSE(window.empty()) << text("app");
  // The failed step is written to the output with the Failed to start prefix within 10 s.
  EXPECT_TRUE(
      waitFor([&] { return text("app").find("Failed to start: ") != std::string::npos; }, 10s))
      << text("app");
  // The copy keeps running with its window.
  EXPECT_FALSE(app->exited());
  EXPECT_FALSE(serverAnswered("app")) << "no main screen, so no service";
}

} // namespace
} // namespace qv
