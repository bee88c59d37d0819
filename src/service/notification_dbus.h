#pragma once
// Desktop notifications on Linux: "Notify" calls to the freedesktop
// notification service (org.freedesktop.Notifications) on the session bus.
// The facility is ready when the service exists (running or activatable) at
// set-up.

#include "service/notification.h"

#include <QDBusConnection>

namespace qv {

class DBusNotifications : public NotificationFacility {
public:
  static constexpr const char *service = "org.freedesktop.Notifications";
  static constexpr const char *path = "/org/freedesktop/Notifications";
  static constexpr const char *interface = "org.freedesktop.Notifications";

  explicit DBusNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

  void setup(const QString &appName, ShortcutPolicy policy) override;
  bool ready() const override { return ready_; }
  Task<void> show(const DesktopNotification &notification) override;

private:
  QDBusConnection bus_;
  QString appName_;
  bool ready_ = false;
};

} // namespace qv
