#pragma once
// Tools for tests against the private sound server: commands, a child process
// that plays a file, sound files made with sox and espeak-ng; the analysis of
// captured samples is in support/sound_analysis.h.

#include "support/sound_analysis.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace qv::test {

// Runs a shell command; its standard output, or a failure naming the command.
inline std::string commandOutput(const std::string &command) {
  std::FILE *pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    output.append(buffer, n);
  if (::pclose(pipe) != 0)
    throw std::runtime_error("command failed: " + command);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
    output.pop_back();
  return output;
}

// A child process, ended by its id when the object goes.
class ChildProcess {
public:
  explicit ChildProcess(std::vector<std::string> arguments) {
    std::vector<char *> argv;
    for (auto &argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start " + arguments[0]);
  }
  ~ChildProcess() {
    if (!finished()) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool finished() {
    if (done_)
      return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return done_;
  }
  int exitCode() const { return exitCode_; }

private:
  pid_t pid_ = -1;
  bool done_ = false;
  int exitCode_ = -1;
};

inline std::string quoted(const std::filesystem::path &path) {
  return "'" + path.string() + "'";
}

// A sine tone as the sound server's usual format (48000/s, stereo, 16 bits).
inline std::filesystem::path makeTone(const std::filesystem::path &folder, double frequency,
                                      double seconds, double volume) {
  auto file = folder / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
  commandOutput("sox -n -r 48000 -c 2 -b 16 " + quoted(file) + " synth " + std::to_string(seconds) +
                " sine " + std::to_string(frequency) + " vol " + std::to_string(volume));
  return file;
}

inline std::filesystem::path makeSpeech(const std::filesystem::path &folder,
                                        const std::string &text) {
  auto file = folder / "speech.wav";
  commandOutput("espeak-ng -w " + quoted(file) + " '" + text + "'");
  return file;
}

// The samples of a sound file as mono float at 16000 per second.
inline std::vector<float> streamSamplesOf(const std::filesystem::path &file) {
  auto raw = file;
  raw.replace_extension(".f32");
  commandOutput("sox " + quoted(file) + " -t raw -r 16000 -c 1 -e floating-point -b 32 " +
                quoted(raw));
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  float sample;
  while (in.read(reinterpret_cast<char *>(&sample), sizeof sample))
    samples.push_back(sample);
  return samples;
}

} // namespace qv::test
