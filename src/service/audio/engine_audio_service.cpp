/*
 * Runs captures through an AudioEngine, each on its own LoopThread. listen keeps a Link in
 * starting_ until the worker posts its command port. onReady then builds the handle, registers it
 * in controllers, sends the init event and completes the start. Reports reach the service's loop
 * through the Link's mailbox, and blocks go to both feeds. Callbacks first check the alive_ token,
 * so none reaches a destroyed service; device listing runs on a detached thread and posts its
 * result back to the same loop.
 */
#include "service/audio/engine_audio_service.h"

#include "core/asio_loop.h"
#include "service/logger.h"

#include <stdexcept>
#include <thread>

namespace qv {

// Owned through starting_ until the thread answers, then by the handle; the loop callbacks hold
// only a raw pointer and look it up in starting_ before relying on it.
struct EngineAudioDeviceController::Link {
  AudioDevicePtr device;
  std::shared_ptr<LoopThread> thread;
  std::unique_ptr<Mailbox<CaptureReport>> reports; // this capture's port on the main thread
  Completer<AudioDeviceControllerPtr> result;
  Timer startTimer;
  EngineAudioDeviceController *controller = nullptr; // once the thread has answered

  // Drops whatever the thread still sends and ends it.
  void end() {
    // Closing the mailbox first keeps anything the thread posts while it winds down from reaching
    // onReport.
    reports->close();
    thread->end();
  }
};

namespace {

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Ends the calling capture thread: its loop returns and the thread leaves.
void endCaptureThread() {
  // Called on the capture thread as the worker's endThread, so current() is that thread's loop.
  if (auto loop = std::dynamic_pointer_cast<AsioLoop>(EventLoop::current()))
    loop->stop();
}

} // namespace

EngineAudioDeviceController::EngineAudioDeviceController(CaptureCommandPort port,
                                                         std::shared_ptr<Link> link,
                                                         EventLoop::Duration stopGrace)
    : port(std::move(port)), worker(link->thread), link_(std::move(link)), stopGrace_(stopGrace) {}

// Dropping the last holder of the handle therefore ends its capture thread even without stop().
EngineAudioDeviceController::~EngineAudioDeviceController() {
  link_->end();
}

void EngineAudioDeviceController::stop() {
  if (!isRunning || stopping_)
    return;
  // Repeated calls post only one stop command and arm only one timer.
  stopping_ = true;
  port.post(AudioDeviceStopEvent{});
  // A thread that saw its stop flag has normally ended by now; this finds
  // nothing to do then.
  stopTimer_ = Timer::once(events.loop(), stopGrace_, [this] {
    if (!isRunning)
      return;
    // After stopGrace with isRunning still true, the thread is ended, and the stop event below
    // clears isRunning and removes the handle from controllers.
    link_->end();
    events.post(AudioDeviceStopEvent{});
  });
}

EngineAudioService::EngineAudioService(AudioEnginePtr engine, CaptureTimings timings,
                                       Logger *logger)
    : AudioService(logger), engine_(std::move(engine)), timings_(timings),
      loop_(EventLoop::current()) {}

EngineAudioService::~EngineAudioService() {
  // Expiring the token first makes queued callbacks skip the service; a pending getDevices still
  // settles its task but bypasses check.
  alive_.reset();
  for (const auto &link : starting_)
    link->end();
  for (const auto &[device, controller] : controllers)
    static_cast<EngineAudioDeviceController &>(*controller).link_->end();
}

// Asking the engine can take long (a sound server that stalls), so it is done
// on a thread of its own; the result comes back to this thread's loop, where a
// failed engine call goes through `check` like any other.
Task<std::vector<AudioDevicePtr>> EngineAudioService::getDevices(AudioDeviceType type) {
  Completer<std::vector<AudioDevicePtr>> result;
  auto finish = [this, alive = std::weak_ptr<bool>(alive_),
                 result](std::vector<AudioDevicePtr> devices, std::exception_ptr error) mutable {
    if (!error) {
      result.complete(std::move(devices));
      return;
    }
    try {
      std::rethrow_exception(error);
    } catch (const AudioEngineError &failure) {
      // For a negative code, check posts the error event, logs it and throws; the catch below
      // turns that throw into the task's failure.
      try {
        if (!alive.expired())
          check(failure.code, failure.message);
        result.fail(failure);
      } catch (...) {
        result.fail(std::current_exception());
      }
    } catch (...) {
      result.fail(std::current_exception());
    }
  };
  // The engine and loop are copied into the thread, so the thread does not depend on this object.
  std::thread([engine = engine_, type, loop = loop_, finish = std::move(finish)]() mutable {
    std::vector<AudioDevicePtr> devices;
    std::exception_ptr error;
    try {
      devices = engine->listDevices(type);
    } catch (...) {
      error = std::current_exception();
    }
    loop->post([finish = std::move(finish), devices = std::move(devices), error]() mutable {
      finish(std::move(devices), error);
    });
  }).detach();
  return result.task();
}

Task<AudioDeviceControllerPtr> EngineAudioService::listen(AudioDevicePtr device) {
  if (!device) {
    Completer<AudioDeviceControllerPtr> refused;
    refused.fail(std::invalid_argument("No audio device given"));
    return refused.task();
  }
  // The map compares pointers, so two records with the same id are two devices here and start two
  // captures.
  if (auto running = controllers.find(device); running != controllers.end())
    return readyTask(running->second);
  // A start already under way for this very record hands out that start's task instead of starting
  // a second thread.
  for (const auto &link : starting_)
    if (link->device == device)
      return link->result.task();

  auto link = std::make_shared<Link>();
  link->device = device;
  std::weak_ptr<bool> alive = alive_;
  link->reports = std::make_unique<Mailbox<CaptureReport>>(
      [this, alive, raw = link.get()](CaptureReport report) {
        if (!alive.expired())
          onReport(*raw, std::move(report));
      },
      loop_);
  link->startTimer = Timer::once(*loop_, timings_.startTimeout, [this, alive, raw = link.get()] {
    if (!alive.expired())
      onStartTimeout(*raw);
  });
  link->thread = std::make_shared<LoopThread>();
  auto worker = std::make_shared<AudioCaptureWorker>(link->reports->port(), engine_,
                                                     &endCaptureThread, timings_);
  // Registered before the thread starts, so onReady and onStartTimeout can find it.
  starting_.insert(link);
  // Only the thread holds its worker, so the worker ends on that thread.
  startCaptureThread(*link->thread, [worker = std::move(worker)] { worker->start(); });
  return link->result.task();
}

void EngineAudioService::startCaptureThread(LoopThread &thread, std::function<void()> entry) {
  thread.start(std::move(entry));
}

void EngineAudioService::onReport(Link &link, CaptureReport report) {
  std::visit(Overloaded{
                 [&](CaptureCommandPort &port) { onReady(link, std::move(port)); },
                 [&](AudioStreamDataEvent &block) {
                   events.post(std::move(block));
                   if (link.controller)
                     link.controller->events.post(AudioDeviceDataEvent{});
                 },
                 [&](AudioDeviceErrorEvent &error) {
                   try {
                     check(error.code, error.message);
                   } catch (const AudioEngineError &) {
                     // Reported by check; the capture thread has ended its run.
                   }
                 },
             },
             report);
}

void EngineAudioService::onReady(Link &link, CaptureCommandPort port) {
  std::shared_ptr<Link> self;
  for (const auto &starting : starting_)
    if (starting.get() == &link)
      self = starting;
  // A link missing from starting_ has already timed out, and a set controller means the port was
  // handled; in both cases a late port is ignored.
  if (!self || link.controller)
    return;
  starting_.erase(self);
  link.startTimer.cancel();

  auto controller = std::make_shared<EngineAudioDeviceController>(port, self, timings_.stopGrace);
  link.controller = controller.get();
  std::weak_ptr<bool> alive = alive_;
  // Removes the entry only if it still maps to this handle, so a newer capture of the same record
  // registered later stays.
  controller->leaveControllers_ = controller->events.subscribe(
      [this, alive, device = link.device, raw = controller.get()](const AudioDeviceEvent &event) {
        if (alive.expired() || !std::holds_alternative<AudioDeviceStopEvent>(event))
          return;
        if (auto entry = controllers.find(device);
            entry != controllers.end() && entry->second.get() == raw)
          controllers.erase(entry);
      });
  // Registered before init is posted and before the start completes, so a listen call that comes
  // meanwhile gets this handle.
  controllers[link.device] = controller;
  port.post(AudioDeviceInitEvent{*link.device, config});
  link.result.complete(controller);
}

// The thread has not answered in time: the start fails and the thread is ended,
// so no capture runs that nobody holds a handle of.
void EngineAudioService::onStartTimeout(Link &link) {
  std::shared_ptr<Link> self;
  for (const auto &starting : starting_)
    if (starting.get() == &link)
      self = starting;
  // Only a link still starting can time out; one that has answered has its timer cancelled.
  if (!self)
    return;
  starting_.erase(self);
  self->end();
  self->result.fail(
      std::runtime_error("Failed to connect to audio device " + describe(*self->device)));
}

void EngineAudioService::check(std::int32_t code, const std::string &message) {
  if (code >= 0)
    return;
  const auto codeText = std::to_string(code);
  events.post(AudioStreamError{"[ERR(" + codeText + ")] " + message + ", " +
                               (message.empty() ? std::string("failed") : message)});
  logger.error("windows audio check error: " + codeText + ", " + message);
  // Always thrown for a negative code, so callers stop at the failed call.
  throw AudioEngineError(code, message);
}

std::string EngineAudioService::describe(const AudioDevice &device) {
  return device.name + " (" + device.id + ")";
}

} // namespace qv
