#pragma once
// Runs work that takes more than a few milliseconds (key generation, file
// work) on a thread of its own and completes a task with its result on the
// calling thread's loop, so that loop never stalls.

#include "core/event_loop.h"
#include "core/task.h"

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

namespace qv {

// `work` runs on a new thread; the task completes (or fails with what `work`
// threw) on the calling thread's loop. Call on a thread that has a loop.
template <class F> Task<std::invoke_result_t<F>> runInBackground(F work) {
  using T = std::invoke_result_t<F>;
  Completer<T> completer;
  auto loop = EventLoop::current();
  std::thread([loop, completer, work = std::move(work)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        work();
        loop->post([completer]() mutable { completer.complete(); });
      } else {
        auto value = work();
        loop->post([completer, value = std::move(value)]() mutable {
          completer.complete(std::move(value));
        });
      }
    } catch (...) {
      loop->post(
          [completer, error = std::current_exception()]() mutable { completer.fail(error); });
    }
  }).detach();
  return completer.task();
}

} // namespace qv
