// Desktop notifications on Windows: the tray icon's balloon messages, which
// Windows shows as notifications of the application.

#include "service/notification.h"

#include <QSystemTrayIcon>

#include <stdexcept>

namespace qv {

namespace {

// Shows notifications as tray icon balloon messages. `setup` checks only that the platform
// supports tray messages; `show` also needs a visible icon at call time.
class TrayMessageNotifications : public NotificationFacility {
public:
  explicit TrayMessageNotifications(std::function<QSystemTrayIcon *()> trayIcon)
      : trayIcon_(std::move(trayIcon)) {}

  void setup(const QString &appName, ShortcutPolicy) override {
    appName_ = appName;
    // Checked only at set-up; later changes in tray support are not seen until `setup` runs again.
    ready_ = QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
  }
  bool ready() const override { return ready_; }

  Task<void> show(const DesktopNotification &notification) override {
    Completer<void> done;
    // The icon is fetched at each call, since the provider may have none yet or one that is
    // hidden.
    QSystemTrayIcon *icon = trayIcon_ ? trayIcon_() : nullptr;
    if (!ready_ || !icon || !icon->isVisible()) {
      done.fail(std::runtime_error("The desktop notification facility is not available"));
      return done.task();
    }
    // `showMessage` returns without any result, so the task completes at once with no sign that
    // the message was seen.
    icon->showMessage(notification.title, notification.body, QSystemTrayIcon::Information);
    done.complete();
    return done.task();
  }

private:
  std::function<QSystemTrayIcon *()> trayIcon_;
  QString appName_;
  bool ready_ = false;
};

} // namespace

std::unique_ptr<NotificationFacility>
makeNotificationFacility(std::function<QSystemTrayIcon *()> trayIcon) {
  return std::make_unique<TrayMessageNotifications>(std::move(trayIcon));
}

} // namespace qv
