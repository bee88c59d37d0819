// The companion's entry point.

#include "bridge/native_bridge.h"
#include "qt/qt_loop.h"
#include "service/asset.h"
#include "service/logger.h"
#include "service/settings_store.h"

#include <QApplication>

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex AI");
  auto loop = qv::QtLoop::installOnMainThread();

  qv::NativeBridge::setUp(qv::NativeBridge::shared());
  qv::SettingsStore::instance().initialise();
  qv::threadLogger().info("Quorvex AI started");

  // The server serves the deployed pages: deploy them before it starts.
  qv::AssetService assets(qv::threadLogger());
  assets.ensureCopiedAssets().then([](const qv::Task<void> &deployed) {
    try {
      deployed.result();
    } catch (const std::exception &e) {
      qv::threadLogger().error(std::string("Failed to deploy assets: ") + e.what());
    }
  });

  return QApplication::exec();
}
