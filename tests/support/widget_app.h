#pragma once
// The one QApplication of a widget test. Unit tests draw off screen; tests
// that need a real display run under Xvfb with QT_QPA_PLATFORM=xcb set.

#include <QApplication>

namespace qv::test {

inline QApplication &widgetApp(bool offscreen) {
  static int argc = 1;
  static char name[] = "widget_tests";
  static char *argv[] = {name, nullptr};
  if (!QApplication::instance() && offscreen)
    qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication *app = new QApplication(argc, argv);
  return *app;
}

} // namespace qv::test
