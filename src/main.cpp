// The companion's entry point.

#include "qt/qt_loop.h"
#include "service/logger.h"
#include "service/server/server_launch.h"
#include "service/settings_store.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex AI");
  auto loop = qv::QtLoop::installOnMainThread();

  qv::SettingsStore::instance().initialise();
  qv::threadLogger().info("Quorvex AI started");

  // The server runs from launch until the process ends.
  auto server = qv::launchServer();

  return QApplication::exec();
}
