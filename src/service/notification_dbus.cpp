/*
 * Shows desktop notifications through the freedesktop notification service on a D-Bus connection.
 * `setup` must run first: it records the application name and whether the service is running or
 * can be activated. `show` then sends an asynchronous "Notify" call and completes its task when
 * the reply arrives, or fails it at once when set-up found no service.
 */
#include "service/notification_dbus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

#include <stdexcept>

namespace qv {

DBusNotifications::DBusNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

void DBusNotifications::setup(const QString &appName, ShortcutPolicy) {
  appName_ = appName;
  // Reset on every call, so a failed later set-up leaves the facility not ready.
  ready_ = false;
  if (!bus_.isConnected())
    return;
  auto *names = bus_.interface();
  if (!names)
    return;
  if (names->isServiceRegistered(service).value()) {
    ready_ = true;
    return;
  }
  // A notification daemon is often started by the bus at the first call.
  QDBusMessage list =
      QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ListActivatableNames");
  // A blocking call; ready only when the reply is valid and names the service.
  QDBusReply<QStringList> activatable = bus_.call(list);
  ready_ = activatable.isValid() && activatable.value().contains(service);
}

Task<void> DBusNotifications::show(const DesktopNotification &notification) {
  Completer<void> done;
  if (!ready_) {
    done.fail(std::runtime_error("The desktop notification service is not available"));
    return done.task();
  }
  QVariantMap hints;
  hints.insert("x-quorvex-ai-id", notification.identifier);
  hints.insert("suppress-sound", notification.silent);
  // "Notify" has only a summary and a body, so a subtitle becomes the body's first line.
  QString body = notification.subtitle.isEmpty() ? notification.body
                                                 : notification.subtitle + "\n" + notification.body;
  QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, "Notify");
  // Arguments in the specification's order: application name, replaces-id 0 for a new
  // notification, no icon, summary, body, no actions, hints, and expiry -1 for the server's
  // default.
  call << appName_ << uint(0) << QString() << notification.title << body << QStringList() << hints
       << int(-1);
  auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  // The watcher is also the connection's context, and `deleteLater` after the reply frees it once
  // the result is handed on.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [done](QDBusPendingCallWatcher *finished) mutable {
                     QDBusPendingReply<uint> reply = *finished;
                     if (reply.isError())
                       done.fail(std::runtime_error("The desktop refused the notification: " +
                                                    reply.error().message().toStdString()));
                     else
                       done.complete();
                     finished->deleteLater();
                   });
  return done.task();
}

// The tray icon provider is not needed here and is ignored.
std::unique_ptr<NotificationFacility> makeNotificationFacility(std::function<QSystemTrayIcon *()>) {
  return std::make_unique<DBusNotifications>();
}

} // namespace qv
