#pragma once
// Helpers for tests on the private Xvfb display: a known picture on the root
// window, the screen's size, and programs run beside the test.

#include "support/temp_dir.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace qv::test {

// Every pixel differs from its neighbours in the channels its position
// changes, with smooth runs between, so shifts, flips and swapped channels show.
struct KnownPixel {
  std::uint8_t r, g, b;
};
inline KnownPixel knownPixel(int x, int y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(((x >> 8) << 4 | (y >> 8)) * 7 + 11)};
}

// Writes the known picture as PPM and shows it on the root window.
inline void showKnownPicture(const std::filesystem::path &folder, int width, int height) {
  auto file = folder / "known.ppm";
  {
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        auto p = knownPixel(x, y);
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
      }
  }
  // ImageMagick sets the root window's background and ends; the pixels read
  // back are the check, not its exit code.
  [[maybe_unused]] int ignored =
      std::system(("display -window root '" + file.string() + "'").c_str());
}

// The size of the default X screen.
inline std::pair<int, int> xScreenSize() {
  xcb_connection_t *c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    throw std::runtime_error("no X display");
  }
  auto *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::pair<int, int> size{screen->width_in_pixels, screen->height_in_pixels};
  xcb_disconnect(c);
  return size;
}

// A program run beside the test, ended by its PID when the object goes.
class ChildProcess {
public:
  explicit ChildProcess(std::vector<std::string> arguments, const std::string &input = {}) {
    std::vector<char *> argv;
    for (auto &a : arguments)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
      posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
      throw std::runtime_error("cannot start " + arguments[0]);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

private:
  pid_t pid_ = -1;
};

} // namespace qv::test
