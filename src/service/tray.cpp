#include "service/tray.h"

#include "app/main_window.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace qv {

namespace {
Tray *processTray = nullptr;
} // namespace

const QString Tray::title = "Quorvex AI has been hidden in the background";
const QString Tray::body = "You can reopen through the tray icon";
const QString Tray::appName = "Quorvex AI";

const std::vector<TrayMenuItem> &trayMenuItems() {
  static const std::vector<TrayMenuItem> items = {
      {"show_window", "Open Window"},
      {"hide_window", "Hide Window"},
      {"", "", true, false},
      {"exit_app", "Exit"},
  };
  return items;
}

Tray::Tray(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)),
      logger_(options_.logger ? *options_.logger : threadLogger()) {
  if (options_.iconPath.isEmpty())
    options_.iconPath = defaultIconPath();
}

Tray::~Tray() {
  if (processTray == this)
    processTray = nullptr;
}

Tray *Tray::process() {
  return processTray;
}

void Tray::setProcess(Tray *tray) {
  processTray = tray;
}

QString Tray::defaultIconPath() {
  return QCoreApplication::applicationDirPath() + "/" + iconKey;
}

Task<void> Tray::setUpTray() {
  // 1. The icon, read from disk.
  QIcon image(options_.iconPath);
  if (image.availableSizes().isEmpty())
    throw std::runtime_error("Tray icon not found: " + options_.iconPath.toStdString());
  if (!icon_) {
    icon_ = std::make_unique<QSystemTrayIcon>();
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger)
                notifyListeners([](TrayListener &l) { l.onTrayIconMouseDown(); });
              else if (reason == QSystemTrayIcon::Context)
                notifyListeners([](TrayListener &l) { l.onTrayIconRightMouseDown(); });
            });
  }
  icon_->setIcon(image);

  // 2. The menu; a right press on the icon opens it (the tray facility
  // places it at the icon), and a chosen item goes to the listeners.
  auto menu = std::make_unique<QMenu>();
  for (const auto &item : trayMenuItems()) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    QAction *action = menu->addAction(item.label);
    action->setObjectName(QString::fromStdString(item.key));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, key = item.key] { chooseMenuItem(key); });
  }
  icon_->setContextMenu(menu.get());
  menu_ = std::move(menu);

  // 3. The tooltip.
  icon_->setToolTip("Quorvex AI\nClick to open");
  icon_->show();

  // 4. Closing the window ends the application.
  if (options_.window)
    options_.window->setCloseHandler([] { return true; });
  co_return;
}

void Tray::chooseMenuItem(const std::string &key) {
  const auto &items = trayMenuItems();
  auto item = std::find_if(items.begin(), items.end(),
                           [&](const TrayMenuItem &i) { return !i.separator && i.key == key; });
  if (item == items.end())
    return;
  notifyListeners([&](TrayListener &l) { l.onTrayMenuItemClick(*item); });
}

Task<void> Tray::showWindow() {
  if (options_.window)
    options_.window->showActive();
  co_return;
}

Task<void> Tray::hideWindow() {
  co_await showHideNotification();
  if (options_.window)
    options_.window->hide();
}

Task<void> Tray::showHideNotification() {
  auto now = options_.clock();
  if (lastNotification_) {
    auto apart = now > *lastNotification_ ? now - *lastNotification_ : *lastNotification_ - now;
    if (std::chrono::duration_cast<std::chrono::minutes>(apart) < notificationSpacing)
      co_return;
  }
  lastNotification_ = now;
  co_await showNotification();
}

Task<void> Tray::showNotification() {
  if (!options_.notifier)
    throw std::runtime_error("No desktop notification facility");
  DesktopNotification notification;
  notification.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
  notification.title = title;
  notification.body = body;
  co_await options_.notifier->show(notification);
}

void Tray::addListener(TrayListener *listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void Tray::removeListener(TrayListener *listener) {
  std::erase(listeners_, listener);
}

template <class F> void Tray::notifyListeners(F call) {
  auto present = listeners_; // a listener may remove itself
  for (auto *listener : present)
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
      call(*listener);
}

} // namespace qv
