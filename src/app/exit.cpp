#include "app/exit.h"

#include "service/logger.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace qv {

bool flushLogQueue(FileLoggerOutput &output, std::chrono::milliseconds limit) {
  if (output.queued() == 0)
    return true;
  struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  // The file work runs on a helper so a stalled disk cannot hold the exit;
  // the main thread waits here and touches the logger no more.
  std::thread([&output, done] {
    try {
      output.writeLogToFile();
    } catch (...) {
      // A failed write is the logger's to report; the exit goes on.
    }
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->signal.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  return done->signal.wait_for(lock, limit, [&] { return done->finished; });
}

void exitProcess() {
  flushLogQueue(threadLogger().output());
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

} // namespace qv
