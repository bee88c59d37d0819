#include "core/loop_thread.h"

namespace qv {

void LoopThread::start(std::function<void()> entry) {
  end();
  loop_ = std::make_shared<AsioLoop>();
  std::promise<void> exited;
  exited_ = exited.get_future().share();
  thread_ =
      std::thread([loop = loop_, exited = std::move(exited), entry = std::move(entry)]() mutable {
        loop->post(entry);
        loop->run();
        entry = nullptr; // what the entry keeps ends on this thread, before the end is told
        exited.set_value();
      });
}

void LoopThread::end() {
  if (!thread_.joinable())
    return;
  // Never waits: the thread leaves by itself once its loop returns (or its
  // blocking call does), keeping only its own shared state alive meanwhile.
  loop_->stop();
  thread_.detach();
}

bool LoopThread::finishedWithin(std::chrono::milliseconds limit) {
  if (!exited_.valid())
    return true;
  return exited_.wait_for(limit) == std::future_status::ready;
}

} // namespace qv
