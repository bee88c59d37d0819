#pragma once
// Loopback WebSocket clients of npm "ws" (bench/server/ws_deflate_clients.js)
// in one node process, found as the tests find it: node on PATH, the modules
// in QV_NODE_MODULES or tests/node/node_modules.

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv::bench {

class NodeWsClients {
public:
  // Returns once every client is open; they end after `expect` messages each
  // or `timeoutMs`.
  NodeWsClients(int port, int count, int expect, int timeoutMs, bool deflate) {
    std::string modules = QV_SOURCE_DIR "/tests/node/node_modules";
    if (const char *given = std::getenv("QV_NODE_MODULES"))
      modules = given;
    std::string command =
        "NODE_PATH='" + modules +
        "' node '" QV_SOURCE_DIR "/bench/server/ws_deflate_clients.js' ws://127.0.0.1:" +
        std::to_string(port) + "/ws " + std::to_string(count) + " " + std::to_string(expect) + " " +
        std::to_string(timeoutMs) + " " + (deflate ? "1" : "0") + " 2>&1";
    pipe_ = ::popen(command.c_str(), "r");
    if (!pipe_)
      throw std::runtime_error("cannot run node");
    for (std::string line = nextLine(); line != "ready"; line = nextLine())
      if (line.empty() || line.rfind("done", 0) == 0)
        throw std::runtime_error("node clients did not connect: " + line);
  }

  ~NodeWsClients() {
    if (pipe_)
      ::pclose(pipe_);
  }

  // Waits for the clients to end; the messages received and their delays in
  // microseconds, sorted.
  std::size_t finish(std::vector<double> &delays) {
    std::string line;
    while (!(line = nextLine()).empty() && line.rfind("done", 0) != 0) {
    }
    std::istringstream in(line);
    std::string word;
    std::size_t received = 0;
    in >> word >> received;
    for (double delay; in >> delay;)
      delays.push_back(delay);
    return received;
  }

private:
  std::string nextLine() {
    std::string line;
    int c;
    while ((c = std::fgetc(pipe_)) != EOF && c != '\n')
      line += static_cast<char>(c);
    return line;
  }

  FILE *pipe_ = nullptr;
};

} // namespace qv::bench
