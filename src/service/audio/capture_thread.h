#pragma once
// The capture thread's side of one capture. Started on a thread of its own
// (with its own loop), it opens a message port and posts it to the main thread;
// on `AudioDeviceInitEvent` it opens the endpoint through the engine and polls
// it, one pass per interval, posting every full block to the main thread; on
// `AudioDeviceStopEvent` it sets its stop flag and closes its port, and the
// next pass ends the run. A failed engine call is reported to the main thread as
// `AudioDeviceErrorEvent` and ends the run. Whenever the run ends, the thread's
// loop is stopped, so the thread ends by itself.

#include "core/event_loop.h"
#include "core/port.h"
#include "core/timer.h"
#include "service/audio/audio.h"
#include "service/audio/audio_engine.h"
#include "service/audio/capture_run.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

namespace qv {

// Fixed times of a capture.
inline constexpr EventLoop::Duration captureStartTimeout = std::chrono::seconds(10); // ready
inline constexpr EventLoop::Duration captureStopGrace = std::chrono::seconds(1); // to forced end
inline constexpr EventLoop::Duration capturePollInterval = std::chrono::milliseconds(12);

struct CaptureTimings {
  EventLoop::Duration startTimeout = captureStartTimeout;
  EventLoop::Duration stopGrace = captureStopGrace;
  EventLoop::Duration pollInterval = capturePollInterval;
  EventLoop::Duration silenceHoldOff = captureSilenceHoldOff;
};

// Main thread → capture thread: `AudioDeviceInitEvent`, `AudioDeviceStopEvent`
// (anything else is ignored).
using CaptureCommandPort = Port<AudioDeviceEvent>;

// Capture thread → main thread: first the capture thread's port, then blocks
// and failures.
using CaptureReport = std::variant<CaptureCommandPort, AudioStreamDataEvent, AudioDeviceErrorEvent>;

class AudioCaptureWorker {
public:
  // `endThread` ends the capture thread's loop (called on the capture thread).
  AudioCaptureWorker(Port<CaptureReport> mainThread, AudioEnginePtr engine,
                     std::function<void()> endThread, CaptureTimings timings = {});
  AudioCaptureWorker(const AudioCaptureWorker &) = delete;
  AudioCaptureWorker &operator=(const AudioCaptureWorker &) = delete;

  // Call on the capture thread, as its loop's first task.
  void start();

private:
  void handle(AudioDeviceEvent message);
  void begin(const AudioDeviceInitEvent &init);
  void pass();
  void end();
  void fail(std::exception_ptr error);

  Port<CaptureReport> mainThread_;
  AudioEnginePtr engine_;
  std::function<void()> endThread_;
  CaptureTimings timings_;
  std::shared_ptr<EventLoop> loop_; // set on the capture thread
  std::unique_ptr<Mailbox<AudioDeviceEvent>> mailbox_;
  std::unique_ptr<AudioCaptureRun> run_;
  Timer wait_;
  bool stopFlag_ = false;
};

} // namespace qv
