#pragma once
// A thread running an AsioLoop: the server thread and each capture thread.
//
// `start(entry)` runs `entry` on the new thread as the loop's first task, then
// the loop. `end()` ends the thread by force as the architecture defines it:
// stop its loop (tasks still queued are dropped), then stop waiting for it, at
// once: it never blocks the calling thread, nor does the destructor.

#include "core/asio_loop.h"

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace qv {

class LoopThread {
public:
  LoopThread() = default;
  LoopThread(const LoopThread &) = delete;
  LoopThread &operator=(const LoopThread &) = delete;
  ~LoopThread() { end(); }

  void start(std::function<void()> entry);
  void end();
  bool running() const { return thread_.joinable(); }
  // Waits for the thread to return from its loop; after `end`, true once the
  // thread has left (or was never started).
  bool finishedWithin(std::chrono::milliseconds limit);

  const std::shared_ptr<AsioLoop> &loop() const { return loop_; }

private:
  std::shared_ptr<AsioLoop> loop_;
  std::shared_future<void> exited_;
  std::thread thread_;
};

} // namespace qv
