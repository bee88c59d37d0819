#pragma once
// Task<T>: the result of an operation that completes later on the same thread
// (start a server, list devices, start a capture). Portable, so the same code
// runs with Qt's loop, an Asio loop and a test's manual loop.
//
// - A coroutine returning Task<T> starts at once (eagerly) and runs until its
//   first co_await of something not yet complete.
// - `co_await task` yields the value or rethrows the failure. Awaiting resumes
//   the awaiting coroutine on the thread that completes the task, inside that
//   completion.
// - A Completer<T> completes a task from callbacks (a message, a timer); the
//   first completion wins, later ones are ignored and reported as false.
// - `then(callback)` observes the outcome from plain code (an edge that logs).
// - Everything happens on one thread; nothing here is thread-safe.
// Failures are exceptions carrying a text (std::runtime_error and kin).

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

namespace task_detail {

template <class T> struct Value { using type = T; };
template <> struct Value<void> { using type = std::monostate; };

template <class T> struct State {
  std::optional<typename Value<T>::type> value;
  std::exception_ptr error;
  std::vector<std::function<void()>> waiters;
  bool done() const { return value.has_value() || error != nullptr; }
  void settle() {
    auto pending = std::move(waiters);
    waiters.clear();
    for (auto &waiter : pending)
      waiter();
  }
};

} // namespace task_detail

template <class T = void> class Task;

template <class T = void> class Completer {
public:
  Completer() : state_(std::make_shared<task_detail::State<T>>()) {}

  Task<T> task() const { return Task<T>(state_); }
  bool isCompleted() const { return state_->done(); }

  template <class... V> bool complete(V &&...value) {
    if (state_->done())
      return false;
    if constexpr (std::is_void_v<T>)
      state_->value.emplace();
    else
      state_->value.emplace(std::forward<V>(value)...);
    state_->settle();
    return true;
  }
  bool fail(std::exception_ptr error) {
    if (state_->done())
      return false;
    state_->error = std::move(error);
    state_->settle();
    return true;
  }
  template <class E> bool fail(E error) { return fail(std::make_exception_ptr(std::move(error))); }

private:
  std::shared_ptr<task_detail::State<T>> state_;
};

template <class T> class Task {
public:
  using State = task_detail::State<T>;

  struct promise_type;

  Task() = default;
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool isDone() const { return state_ && state_->done(); }
  bool failed() const { return state_ && state_->error; }

  // The value, or the failure rethrown; only once done.
  decltype(auto) result() const {
    if (!isDone())
      throw std::logic_error("task is not complete");
    if (state_->error)
      std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>)
      return static_cast<const T &>(*state_->value);
  }

  // Calls `callback(task)` once the task is done (at once when it already is).
  void then(std::function<void(const Task &)> callback) const {
    if (state_->done()) {
      callback(*this);
      return;
    }
    state_->waiters.push_back([self = *this, callback = std::move(callback)] { callback(self); });
  }

  // co_await support.
  bool await_ready() const noexcept { return state_->done(); }
  void await_suspend(std::coroutine_handle<> awaiting) const {
    state_->waiters.push_back([awaiting] { awaiting.resume(); });
  }
  decltype(auto) await_resume() const {
    if (state_->error)
      std::rethrow_exception(state_->error);
    if constexpr (std::is_void_v<T>)
      return;
    else if constexpr (std::is_copy_constructible_v<T>)
      return T(*state_->value);
    else
      return T(std::move(*state_->value));
  }

private:
  std::shared_ptr<State> state_;
};

namespace task_detail {

// What the promises of Task<T> and Task<void> share.
template <class T> struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();

  Task<T> get_return_object() { return Task<T>(state); }
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() {
    state->error = std::current_exception();
    state->settle();
  }
};

} // namespace task_detail

template <class T> struct Task<T>::promise_type : task_detail::PromiseBase<T> {
  template <class V> void return_value(V &&value) {
    this->state->value.emplace(std::forward<V>(value));
    this->state->settle();
  }
};

template <> struct Task<void>::promise_type : task_detail::PromiseBase<void> {
  void return_void() {
    state->value.emplace();
    state->settle();
  }
};

// A task already completed with `value`.
template <class T> Task<T> readyTask(T value) {
  Completer<T> completer;
  completer.complete(std::move(value));
  return completer.task();
}

inline Task<void> readyTask() {
  Completer<void> completer;
  completer.complete();
  return completer.task();
}

} // namespace qv
