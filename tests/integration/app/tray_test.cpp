// The tray, its menu and the background notification, with a small test
// notification service on the private session bus and a fake clock; and the
// exit that writes the queued log entries first.

#include "app/exit.h"
#include "app/main_window.h"
#include "app_test_support.h"
#include "service/notification_dbus.h"
#include "service/tray.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "test_audio_service.h"
#include "views/audio/audio_page_state.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  QString appName;
  QString summary;
  QString body;
  QVariantMap hints;
};

// Owns org.freedesktop.Notifications on a connection of its own, so calls
// travel over the bus like a desktop's, and records each Notify.
class TestNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  TestNotificationService()
      : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-notifications")) {}
  ~TestNotificationService() override {
    bus_.unregisterService(DBusNotifications::service);
    bus_.unregisterObject(DBusNotifications::path);
    QDBusConnection::disconnectFromBus("test-notifications");
  }
  bool start() {
    return bus_.isConnected() &&
           bus_.registerObject(DBusNotifications::path, this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(DBusNotifications::service);
  }
  std::vector<Recorded> calls;

public slots:
  uint Notify(const QString &appName, uint, const QString &, const QString &summary,
              const QString &body, const QStringList &, const QVariantMap &hints, int) {
    calls.push_back({appName, summary, body, hints});
    return uint(calls.size());
  }
  QStringList GetCapabilities() { return {"body"}; }

private:
  QDBusConnection bus_;
};

class TrayTest : public ::testing::Test {
protected:
  QApplication &app = test::widgetApp();

  void SetUp() override {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << "no session bus: run the tests through scripts/test.sh";
  }

  Tray::Options options(NotificationFacility *notifier) {
    Tray::Options o;
    o.window = &window;
    o.notifier = notifier;
    o.clock = [this] { return now; };
    o.iconPath = QString(QV_SOURCE_DIR) + "/assets/windows.ico";
    o.logger = &log.logger();
    return o;
  }
  void showWindow() {
    window.prepareAndShow();
    ASSERT_TRUE(test::pumpFor([&] { return window.isVisible(); }));
  }
  template <class T> void finish(const Task<T> &task) {
    ASSERT_TRUE(test::pumpFor([&] { return task.isDone(); }));
  }

  test::CapturedLog log;
  MainWindow window;
  std::chrono::system_clock::time_point now{std::chrono::hours(480000)};
};

TEST_F(TrayTest, SetUpGivesTheIconTheMenuInItsOrderAndTheTooltip) {
  DBusNotifications notifier;
  Tray tray(options(&notifier));
  finish(tray.setUpTray());
  ASSERT_TRUE(tray.icon());
  EXPECT_TRUE(tray.icon()->isVisible());
  EXPECT_FALSE(tray.icon()->icon().isNull());
  EXPECT_EQ(tray.icon()->toolTip(), "Quorvex AI\nClick to open");
  ASSERT_EQ(tray.icon()->contextMenu(), tray.menu());
  std::vector<std::pair<QString, bool>> items;
  for (auto *action : tray.menu()->actions())
    items.emplace_back(action->isSeparator() ? "-" : action->text(), action->isEnabled());
  EXPECT_EQ(items, (std::vector<std::pair<QString, bool>>{
                       {"Open Window", true}, {"Hide Window", true}, {"-", true}, {"Exit", true}}));
}

TEST_F(TrayTest, AMissingIconEndsTheSetUpBeforeTheCloseHandler) {
  DBusNotifications notifier;
  auto o = options(&notifier);
  o.iconPath = "/nonexistent/windows.ico";
  Tray tray(o);
  auto task = tray.setUpTray();
  finish(task);
  EXPECT_TRUE(task.failed());
  EXPECT_FALSE(tray.menu());
}

TEST_F(TrayTest, HidingTwiceWithinAMinuteShowsOneNotificationAndAgainAfterAMinute) {
  TestNotificationService service;
  ASSERT_TRUE(service.start());
  DBusNotifications notifier;
  notifier.setup(Tray::appName, ShortcutPolicy::requireCreate);
  ASSERT_TRUE(notifier.ready());
  Tray tray(options(&notifier));
  finish(tray.setUpTray());
  showWindow();

  auto first = now;
  finish(tray.hideWindow());
  ASSERT_TRUE(test::pumpFor([&] { return service.calls.size() == 1; }));
  EXPECT_FALSE(window.isVisible());

  now = first + 59s;
  finish(tray.hideWindow()); // hidden already: the rule runs all the same
  now = first + 59s + 999ms;
  finish(tray.hideWindow());
  test::pumpMs(200);
  EXPECT_EQ(service.calls.size(), 1u);

  now = first + 60s;
  finish(tray.hideWindow());
  ASSERT_TRUE(test::pumpFor([&] { return service.calls.size() == 2; }));

  for (const auto &call : service.calls) {
    EXPECT_EQ(call.appName, "Quorvex AI");
    EXPECT_EQ(call.summary, "Quorvex AI has been hidden in the background");
    EXPECT_EQ(call.body, "You can reopen through the tray icon");
    EXPECT_FALSE(call.hints.value("suppress-sound").toBool());
  }
  auto id0 = service.calls[0].hints.value("x-quorvex-ai-id").toString();
  auto id1 = service.calls[1].hints.value("x-quorvex-ai-id").toString();
  EXPECT_EQ(id0.size(), 36);
  EXPECT_NE(id0, id1);
}

TEST_F(TrayTest, WithoutANotificationServiceHidingFailsAndTheWindowStays) {
  DBusNotifications notifier;
  notifier.setup(Tray::appName, ShortcutPolicy::requireCreate);
  ASSERT_FALSE(notifier.ready()) << "no service on the bus at set-up";
  Tray tray(options(&notifier));
  showWindow();
  auto task = tray.hideWindow();
  finish(task);
  EXPECT_TRUE(task.failed());
  EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayTest, TheControllerActsOnTrayEventsWhileItListens) {
  TestNotificationService service;
  ASSERT_TRUE(service.start());
  DBusNotifications notifier;
  notifier.setup(Tray::appName, ShortcutPolicy::requireCreate);
  Tray tray(options(&notifier));
  finish(tray.setUpTray());
  showWindow();

  int exits = 0;
  test::TestAudioService audio(log.logger());
  AudioPageState::Options o;
  o.logger = &log.logger();
  o.tray = &tray;
  o.exit = [&] { ++exits; };
  AudioPageState state(audio, o);
  tray.addListener(&state);

  tray.chooseMenuItem("hide_window");
  ASSERT_TRUE(test::pumpFor([&] { return !window.isVisible(); }));
  emit tray.icon()->activated(QSystemTrayIcon::Trigger); // left press on the icon
  ASSERT_TRUE(test::pumpFor([&] { return window.isVisible(); }));
  window.showMinimized();
  tray.chooseMenuItem("show_window");
  ASSERT_TRUE(test::pumpFor([&] { return window.isVisible() && !window.isMinimized(); }));
  emit tray.icon()->activated(QSystemTrayIcon::Context); // the facility opens the menu
  EXPECT_EQ(exits, 0);
  tray.chooseMenuItem("exit_app");
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(service.calls.size(), 1u) << "exit shows no notification";

  tray.removeListener(&state);
  tray.chooseMenuItem("exit_app");
  EXPECT_EQ(exits, 1) << "no listener, no action";
}

TEST(ExitTest, QueuedLogEntriesAreWrittenBeforeTheProcessEnds) {
  test::widgetApp();
  test::TempDir folder;
  FileLoggerOutput::Options options;
  options.logFolder = [&] { return folder.path(); };
  std::ostringstream console;
  options.console = &console;
  Logger logger(std::make_unique<FileLoggerOutput>(options));
  logger.info("first queued line");
  logger.info("last queued line");
  ASSERT_EQ(logger.output().queued(), 2u) << "entries wait for the loop";
  EXPECT_TRUE(flushLogQueue(logger.output()));
  EXPECT_EQ(logger.output().queued(), 0u);
  ASSERT_TRUE(logger.output().currentFile());
  auto text = test::readFile(*logger.output().currentFile());
  EXPECT_NE(text.find("first queued line"), std::string::npos);
  EXPECT_NE(text.find("last queued line"), std::string::npos);
}

TEST(ExitTest, ExitEndsTheProcessWithCodeZeroAfterWritingTheQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::widgetApp();
  // The death test's child runs this body again: the marker travels in the
  // environment it inherits.
  if (!std::getenv("QV_EXIT_MARKER"))
    ::setenv("QV_EXIT_MARKER", ("exit marker " + std::to_string(::getpid())).c_str(), 1);
  std::string marker = std::getenv("QV_EXIT_MARKER");
  EXPECT_EXIT(
      {
        threadLogger().info(marker);
        exitProcess();
      },
      ::testing::ExitedWithCode(0), "");
  bool found = false;
  for (const auto &entry : std::filesystem::directory_iterator(FileLoggerOutput::getLogFolder()))
    found = found || test::readFile(entry.path()).find(marker) != std::string::npos;
  EXPECT_TRUE(found) << "the entry queued just before the exit is in the day's file";
}

} // namespace
} // namespace qv

#include "tray_test.moc"
