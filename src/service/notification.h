#pragma once
// Desktop notifications: one small facility per platform. On Linux the
// freedesktop notification service on the session bus; on Windows the tray
// icon's own messages.

#include "core/task.h"

#include <QString>

#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace qv {

struct DesktopNotification {
  QString identifier; // a version-4 UUID text, new for every notification
  QString title;
  QString subtitle;
  QString body;
  bool silent = false;
};

// What the facility does when a shortcut that notifications need is missing
// (Windows start menu); "requireCreate" creates it.
enum class ShortcutPolicy { ignore, requireCreate };

class NotificationFacility {
public:
  virtual ~NotificationFacility() = default;

  // Prepares the facility for `appName`; records whether it is ready.
  virtual void setup(const QString &appName, ShortcutPolicy policy) = 0;
  virtual bool ready() const = 0;
  // Hands `notification` to the desktop under the application name given to
  // `setup`. Fails with an error carrying a text when the facility is not
  // ready or the desktop refuses it.
  virtual Task<void> show(const DesktopNotification &notification) = 0;
};

// The platform's facility. `trayIcon` gives the tray icon whose messages
// carry notifications where the platform has no service of its own.
std::unique_ptr<NotificationFacility>
makeNotificationFacility(std::function<QSystemTrayIcon *()> trayIcon);

} // namespace qv
