#include "views/permission/permission_page_state.h"

#include "service/logger.h"

namespace qv {

PermissionPageState::PermissionPageState(AudioService &audioService, Options options,
                                         QObject *parent)
    : QObject(parent), audioService_(audioService), options_(options) {}

PermissionPageState::~PermissionPageState() {
  *alive_ = false;
  loadingAnimation_.stop();
  timer_.cancel();
}

void PermissionPageState::start() {
  check();
  repeatCheck();
  loadingAnimation_.setStartValue(0.0);
  loadingAnimation_.setEndValue(360.0);
  loadingAnimation_.setDuration(int(options_.loadingCycle.count()));
  loadingAnimation_.setLoopCount(-1);
  connect(&loadingAnimation_, &QVariantAnimation::valueChanged, this,
          &PermissionPageState::loadingTick);
  // The indicator turns only until the first answer; after that nothing
  // shows it, so nothing needs to be redrawn for it.
  if (loading_)
    loadingAnimation_.start();
}

void PermissionPageState::check() {
  if (checking_)
    return;
  checking_ = true;
  ++checksStarted_;
  emit changed();
  auto alive = alive_;
  audioService_.checkPermission().then([this, alive](const Task<AudioPermission> &task) {
    if (!*alive)
      return;
    checking_ = false;
    loading_ = false;
    loadingAnimation_.stop();
    try {
      permission_ = task.result();
    } catch (const std::exception &e) {
      audioService_.logger.error(std::string("Failed to check permission: ") + e.what());
    }
    emit changed();
  });
}

void PermissionPageState::repeatCheck() {
  auto loop = EventLoop::current();
  timer_ = Timer::every(*loop, options_.recheckInterval, [this] {
    if (!permission_.micGranted || !permission_.systemGranted)
      check();
  });
}

void PermissionPageState::requestPermission() {
  // A refusal is logged by the audio service; the next check shows the outcome.
  audioService_.requestPermission();
}

double PermissionPageState::loadingAngle() const {
  return loadingAnimation_.currentValue().toDouble();
}

bool PermissionPageState::animating() const {
  return loadingAnimation_.state() == QAbstractAnimation::Running;
}

} // namespace qv
