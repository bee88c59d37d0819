#pragma once
// The audio service over a platform engine: lists endpoints through the engine
// on the main thread and runs each capture on a capture thread of its own.
//
// Start hand-shake: `listen` opens a message port for the capture and starts
// the thread; the thread answers with its own port; the main thread then makes
// the handle, enters it into `controllers`, posts `AudioDeviceInitEvent` and
// completes. Without an answer within the start time-out, `listen` fails with
// "Failed to connect to audio device <name> (<id>)" and the thread is ended.
// `stop` posts `AudioDeviceStopEvent` and, after the stop grace, ends the
// thread by force and posts `AudioDeviceStopEvent` on the handle's feed, whose
// delivery takes the handle out of `controllers`.

#include "core/event_loop.h"
#include "core/loop_thread.h"
#include "core/port.h"
#include "core/timer.h"
#include "service/audio/audio.h"
#include "service/audio/audio_engine.h"
#include "service/audio/capture_thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace qv {

class EngineAudioService;

// The handle of one capture running on its own thread.
class EngineAudioDeviceController : public AudioDeviceController {
public:
  struct Link; // the main thread's side of the capture thread

  EngineAudioDeviceController(CaptureCommandPort port, std::shared_ptr<Link> link,
                              EventLoop::Duration stopGrace);
  ~EngineAudioDeviceController() override;

  void stop() override;

  const CaptureCommandPort port;            // the capture thread's port
  const std::shared_ptr<LoopThread> worker; // the capture thread

private:
  friend class EngineAudioService;
  std::shared_ptr<Link> link_;
  EventLoop::Duration stopGrace_;
  Timer stopTimer_;
  bool stopping_ = false;
  Subscription leaveControllers_;
};

class EngineAudioService : public AudioService {
public:
  EngineAudioService(AudioEnginePtr engine, CaptureTimings timings = {}, Logger *logger = nullptr);
  ~EngineAudioService() override;

  // Lists on a thread of its own and completes on this thread's loop, so a
  // slow engine never holds the window.
  Task<std::vector<AudioDevicePtr>> getDevices(AudioDeviceType type) override;
  Task<AudioDeviceControllerPtr> listen(AudioDevicePtr device) override;

  // Passes a non-negative code; for a negative one posts AudioStreamError
  // "[ERR(code)] message, message" on `events`, logs "windows audio check
  // error: code, message" and throws AudioEngineError(code, message).
  void check(std::int32_t code, const std::string &message);

  // The text that ends "Failed to connect to audio device ".
  static std::string describe(const AudioDevice &device);

protected:
  // Starts the capture thread with `entry` as its first task.
  virtual void startCaptureThread(LoopThread &thread, std::function<void()> entry);

private:
  using Link = EngineAudioDeviceController::Link;

  void onReport(Link &link, CaptureReport report);
  void onReady(Link &link, CaptureCommandPort port);
  void onStartTimeout(Link &link);

  AudioEnginePtr engine_;
  CaptureTimings timings_;
  std::shared_ptr<EventLoop> loop_;
  std::set<std::shared_ptr<Link>> starting_; // captures whose thread has not answered yet
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
