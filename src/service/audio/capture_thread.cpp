#include "service/audio/capture_thread.h"

#include "core/asio_loop.h"
#include "service/logger.h"

namespace qv {

AudioCaptureWorker::AudioCaptureWorker(Port<CaptureReport> mainThread, AudioEnginePtr engine,
                                       std::function<void()> endThread, CaptureTimings timings)
    : mainThread_(std::move(mainThread)), engine_(std::move(engine)),
      endThread_(std::move(endThread)), timings_(timings) {}

void AudioCaptureWorker::start() {
  loop_ = EventLoop::current();
  // The edge of every handler on this thread: a failure is logged and the
  // thread's loop carries on.
  if (auto loop = std::dynamic_pointer_cast<AsioLoop>(loop_))
    loop->onFailure([](const std::string &text) {
      threadLogger().error("Failed to handle a capture event: " + text);
    });
  mailbox_ = std::make_unique<Mailbox<AudioDeviceEvent>>(
      [this](AudioDeviceEvent message) { handle(std::move(message)); }, loop_);
  mainThread_.post(mailbox_->port());
}

void AudioCaptureWorker::handle(AudioDeviceEvent message) {
  if (auto *init = std::get_if<AudioDeviceInitEvent>(&message)) {
    if (!run_ && !stopFlag_)
      begin(*init);
  } else if (std::holds_alternative<AudioDeviceStopEvent>(message)) {
    stopFlag_ = true;
    mailbox_->close();
    if (!run_)
      end();
  }
}

void AudioCaptureWorker::begin(const AudioDeviceInitEvent &init) {
  try {
    auto stream = engine_->openCapture(init.device, init.config);
    auto sink = [port = mainThread_](const AudioStreamDataEvent &block) { port.post(block); };
    auto clock = [loop = loop_] { return loop->now(); };
    run_ =
        std::make_unique<AudioCaptureRun>(std::move(stream), init.device, std::move(sink),
                                          init.config, std::move(clock), timings_.silenceHoldOff);
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  pass();
}

void AudioCaptureWorker::pass() {
  if (stopFlag_) {
    end();
    return;
  }
  try {
    run_->pass();
  } catch (...) {
    fail(std::current_exception());
    return;
  }
  wait_ = Timer::once(*loop_, timings_.pollInterval, [this] { pass(); });
}

// A failed engine call goes to the main thread, which reports it; any other
// failure (an unreadable format, already logged) ends the run quietly.
void AudioCaptureWorker::fail(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const AudioEngineError &failure) {
    mainThread_.post(AudioDeviceErrorEvent{failure.code, failure.message});
  } catch (...) {
  }
  end();
}

// Closes the endpoint and ends the thread's loop once what is already queued
// there (the log file's writer) has run; the thread then returns.
void AudioCaptureWorker::end() {
  wait_.cancel();
  run_.reset();
  mailbox_->close();
  loop_->post(endThread_);
}

} // namespace qv
