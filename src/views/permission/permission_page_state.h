#pragma once
// PermissionPageState: the logic of the permission gate in front of the main
// screen. It asks the audio service whether the microphone and the computer's
// sound may be recorded, repeats the question while an answer is no, and
// turns the loading indicator until the first answer.
//
// Only what changes is redrawn: `changed` when the state does, and
// `loadingTick` while the indicator turns (it stops with the first answer).

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "core/timer.h"
#include "service/audio/audio.h"
#endif

#include <QObject>
#include <QVariantAnimation>

#include <chrono>
#include <memory>

namespace qv {

class PermissionPageState : public QObject {
  Q_OBJECT

public:
  struct Options {
    std::chrono::milliseconds recheckInterval{5000};
    std::chrono::milliseconds loadingCycle{2000}; // one turn of the indicator
  };

  PermissionPageState(AudioService &audioService, Options options, QObject *parent = nullptr);
  ~PermissionPageState() override; // tear-down

  // Start-up: the first check, the repeating check and the indicator.
  void start();
  // Starts one check unless one is under way.
  void check();
  // Checks every interval while a permission is missing.
  void repeatCheck();
  // Asks the audio service for the permissions (the "Go to Grant" buttons).
  void requestPermission();

  bool loading() const { return loading_; }
  bool checking() const { return checking_; }
  const AudioPermission &permission() const { return permission_; }
  bool granted() const { return permission_.micGranted && permission_.systemGranted; }
  // The indicator's angle in degrees, 0 to 360.
  double loadingAngle() const;
  bool animating() const;
  int checksStarted() const { return checksStarted_; }
  AudioService &audioService() const { return audioService_; }

signals:
  void changed();
  void loadingTick();

private:
  AudioService &audioService_;
  Options options_;
  bool loading_ = true;
  bool checking_ = false;
  AudioPermission permission_{false, false};
  QVariantAnimation loadingAnimation_;
  Timer timer_;
  int checksStarted_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qv
