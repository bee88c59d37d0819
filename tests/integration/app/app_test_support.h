#pragma once
// What the application tests share: the one widget application object with
// Qt's loop as the main thread's loop, and waits that pump Qt's events.

#include "qt/qt_loop.h"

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

} // namespace qv::test
