#pragma once
// What the application tests share: the one widget application object with
// Qt's loop as the main thread's loop, and waits that pump Qt's events.

#include "qt/qt_loop.h"
#include "views/audio/audio_page_state.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

inline QApplication &widgetApp() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char *argv[] = {name, nullptr};
  static QApplication *app = new QApplication(argc, argv);
  static auto loop = QtLoop::installOnMainThread();
  return *app;
}

// Pumps Qt's events until `done` holds; false when `limit` passed first.
inline bool pumpFor(const std::function<bool()> &done, int limitMs = 20000) {
  QDeadlineTimer guard(limitMs);
  while (!done()) {
    if (guard.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs Qt's events for `ms` milliseconds.
inline void pumpMs(int ms) {
  pumpFor([] { return false; }, ms);
}

// A controller for tests: their own logger, no process tray, the server on
// `port` and `port + 1` (three tries), toasts that stay until replaced.
inline AudioPageState::Options controllerOptions(Logger &logger, int port) {
  AudioPageState::Options options;
  options.logger = &logger;
  options.useProcessTray = false;
  options.server.router.port = port;
  options.server.router.securePort = port + 1;
  options.server.router.tries = 3;
  options.toastDuration = std::chrono::seconds(60);
  return options;
}

} // namespace qv::test
