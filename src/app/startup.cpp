#include "app/startup.h"

#include "app/app.h"
#include "app/hot_keys.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "bridge/native_bridge.h"
#include "qt/qt_loop.h"
#include "service/audio/audio.h"
#include "service/logger.h"
#include "service/notification.h"
#include "service/settings_store.h"
#include "service/tray.h"

#include <QApplication>
#include <QTimer>

#include <optional>

namespace qv {

int runApplication(int argc, char **argv) {
  // 1. The connection to the desktop.
  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorvex AI");
  auto loop = QtLoop::installOnMainThread();
  auto &logger = threadLogger();

  // 2. One running copy: a later copy hands its arguments over and ends.
  SingleInstance instance;
  if (instance.handOver(QApplication::arguments()))
    return 0;

  // 3. The window, hidden until it is prepared.
  MainWindow window;
  QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                   &MainWindow::bringToFront);
  instance.listen();

  // 4. The window is prepared and shown once the loop runs; the steps below
  // go on meanwhile.
  QTimer::singleShot(0, &window, &MainWindow::prepareAndShow);

  // 5. No window effect is applied.

  std::unique_ptr<Tray> tray;
  auto notifier = makeNotificationFacility([&tray] { return tray ? tray->icon() : nullptr; });
  std::optional<QString> failure;
  try {
    // 6.
    NativeBridge::setUp(NativeBridge::shared());
    // 7. Registrations left over from an earlier run.
    processHotKeys().unregisterAll();
    // 8. setupNotifier.
    notifier->setup(Tray::appName, ShortcutPolicy::requireCreate);
    // 9.
    SettingsStore::instance().initialise();
  } catch (const std::exception &e) {
    logger.error(std::string("Failed to start: ") + e.what());
    failure = QString("Quorvex AI could not start:\n") + QString::fromUtf8(e.what());
  }

  Tray::Options trayOptions;
  trayOptions.window = &window;
  trayOptions.notifier = notifier.get();
  tray = std::make_unique<Tray>(trayOptions);
  Tray::setProcess(tray.get());

  // 10. The root component.
  App::applyTheme(application);
  std::unique_ptr<AudioService> audioService;
  if (!failure) {
    try {
      audioService = AudioService::init();
    } catch (const std::exception &e) {
      logger.error(std::string("Failed to start: ") + e.what());
      failure = QString("Quorvex AI could not start:\n") + QString::fromUtf8(e.what());
    }
  }
  window.setContent(new App(std::move(audioService), failure));
  logger.info("Quorvex AI started");

  int code = QApplication::exec();
  Tray::setProcess(nullptr);
  return code;
}

} // namespace qv
