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
        exited.set_value();
      });
}

void LoopThread::end() {
  if (!thread_.joinable())
    return;
  loop_->stop();
  // Waiting briefly lets a loop that was idle leave cleanly; a thread stuck in
  // a blocking call is left behind and keeps only its own shared state alive.
  if (finishedWithin(std::chrono::milliseconds(200)))
    thread_.join();
  else
    thread_.detach();
}

bool LoopThread::finishedWithin(std::chrono::milliseconds limit) {
  if (!exited_.valid())
    return true;
  return exited_.wait_for(limit) == std::future_status::ready;
}

} // namespace qv
