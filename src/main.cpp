// The companion's entry point.

#include "bridge/native_bridge.h"
#include "qt/qt_loop.h"
#include "service/asset.h"
#include "service/logger.h"
#include "service/server/server_launch.h"
#include "service/settings_store.h"

#include <QApplication>

namespace {

// Deploys the shipped pages, then starts the server that serves them, the way
// the main screen will on its start.
qv::Task<std::shared_ptr<qv::ServerService>> startServices() {
  qv::AssetService assets(qv::threadLogger());
  try {
    co_await assets.ensureCopiedAssets();
  } catch (const std::exception &e) {
    qv::threadLogger().error(std::string("Failed to deploy assets: ") + e.what());
  }
  try {
    co_return co_await qv::launchServer(co_await assets.getAppDir());
  } catch (const std::exception &e) {
    qv::threadLogger().error(std::string("Failed to start server: ") + e.what());
    co_return nullptr;
  }
}

} // namespace

int main(int argc, char *argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quorvex AI");
  auto loop = qv::QtLoop::installOnMainThread();

  qv::NativeBridge::setUp(qv::NativeBridge::shared());
  qv::SettingsStore::instance().initialise();
  qv::threadLogger().info("Quorvex AI started");

  auto started = startServices();

  return QApplication::exec();
}
