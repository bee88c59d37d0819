// The companion's entry point.

#include "qt/qt_loop.h"
#include "service/logger.h"
#include "service/settings_store.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex AI");
  auto loop = qv::QtLoop::installOnMainThread();

  qv::SettingsStore::instance().initialise();
  qv::threadLogger().info("Quorvex AI started");

  return QApplication::exec();
}
