#pragma once
// A server thread for tests: an AsioLoop on a thread of its own, and a way to
// run a task there and wait for its result (or its failure).

#include "core/loop_thread.h"

#include <future>
#include <type_traits>

namespace qv::test {

// Runs tasks on a server thread and waits for their result.
class ServerThread {
public:
  ServerThread() {
    thread_.start([] {});
  }
  // Ending does not wait; the test does, so that nothing of the thread
  // outlives what the test set up for it (its log capture).
  ~ServerThread() {
    thread_.end();
    thread_.finishedWithin(std::chrono::seconds(10));
  }

  template <class F> auto run(F task) -> decltype(task()) {
    using R = decltype(task());
    std::promise<R> done;
    auto result = done.get_future();
    thread_.loop()->post([&] {
      try {
        if constexpr (std::is_void_v<R>) {
          task();
          done.set_value();
        } else {
          done.set_value(task());
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    return result.get();
  }

  LoopThread &thread() { return thread_; }

private:
  LoopThread thread_;
};

} // namespace qv::test
