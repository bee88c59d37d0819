#pragma once
// The tray icon with its menu, the show and hide actions for the main window,
// and the notification that tells the user the window went into the
// background (at most once a minute).
//
// The main screen sets the tray up and is its listener; events reach only
// the listeners present, so clicks do nothing while no main screen is shown.

// moc cannot read the standard library's concepts: it skips these headers.
#ifndef Q_MOC_RUN
#include "core/task.h"
#include "service/logger.h"
#include "service/notification.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace qv {

class MainWindow;

struct TrayMenuItem {
  std::string key; // empty for a separator
  QString label;
  bool separator = false;
  bool enabled = true;
};

// The menu, in its order: "Open Window", "Hide Window", a separator, "Exit".
const std::vector<TrayMenuItem> &trayMenuItems();

class TrayListener {
public:
  virtual ~TrayListener() = default;
  virtual void onTrayIconMouseDown() {}
  virtual void onTrayIconMouseUp() {}
  virtual void onTrayIconRightMouseDown() {}
  virtual void onTrayIconRightMouseUp() {}
  virtual void onTrayMenuItemClick(const TrayMenuItem &) {}
};

class Tray : public QObject {
  Q_OBJECT

public:
  static constexpr const char *iconKey = "assets/windows.ico";
  static constexpr std::chrono::minutes notificationSpacing{1};

  struct Options {
    MainWindow *window = nullptr;
    NotificationFacility *notifier = nullptr;
    WallClock clock = &std::chrono::system_clock::now;
    // The icon file; "assets/windows.ico" beside the executable by default.
    QString iconPath;
    Logger *logger = nullptr; // the thread's logger when none is given
  };

  explicit Tray(Options options, QObject *parent = nullptr);
  ~Tray() override;

  // The process's tray (set by start-up), or null.
  static Tray *process();
  static void setProcess(Tray *tray);

  // Icon, menu, tooltip, then the window's close handler; a failing step ends
  // the set-up there.
  Task<void> setUpTray();
  Task<void> showWindow();
  // Shows the background notification when due, then hides the window; a
  // failing notification leaves the window shown.
  Task<void> hideWindow();
  Task<void> showHideNotification();
  Task<void> showNotification();

  void addListener(TrayListener *listener);
  void removeListener(TrayListener *listener);

  QSystemTrayIcon *icon() const { return icon_.get(); }
  QMenu *menu() const { return menu_.get(); }
  const std::optional<std::chrono::system_clock::time_point> &lastNotificationTime() const {
    return lastNotification_;
  }

  static QString defaultIconPath();
  static const QString title;
  static const QString body;
  static const QString appName;

  // Reports a menu item to the listeners (what choosing it in the menu does).
  void chooseMenuItem(const std::string &key);

private:
  template <class F> void notifyListeners(F call);

  Options options_;
  Logger &logger_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QMenu> menu_;
  std::vector<TrayListener *> listeners_;
  std::optional<std::chrono::system_clock::time_point> lastNotification_;
};

} // namespace qv
