/*
 * Chooses and keeps the process's hot-key facility. On Windows it is the RegisterHotKey-based one.
 * Elsewhere it is an X11 grab facility on Qt's own xcb connection when Qt runs on xcb, or else a
 * facility that refuses every registration and gives the reason. A function-local static makes the
 * choice once, at the first call to processHotKeys.
 */
#include "app/hot_keys.h"

#include "service/logger.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "service/hotkey/hotkey_windows.h"
#else
#include "service/hotkey/hotkey_x11.h"

#include <xcb/xcb.h>
#endif

namespace qv {

namespace {

// Refuses every registration, for a process without a usable display.
class UnavailableHotKeys : public HotKeyFacility {
public:
  explicit UnavailableHotKeys(std::string reason) : reason_(std::move(reason)) {}
  // Throwing the stored reason lets the caller report why registration failed; unregisterAll has
  // nothing to undo.
  void registerHotKey(const HotKey &, Handler) override { throw std::runtime_error(reason_); }
  void unregisterAll() override {}

private:
  std::string reason_;
};

#ifndef _WIN32
// Key grabs on Qt's own connection; Qt reads the events and hands each to the
// native event filters first, on the main thread.
class QtX11HotKeys : public X11HotKeys, public QAbstractNativeEventFilter {
public:
  QtX11HotKeys(xcb_connection_t *connection, std::uint32_t root) : X11HotKeys(connection, root) {
    // The filter is installed at construction, so Qt's own event loop serves every grab registered
    // later.
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~QtX11HotKeys() override {
    // The application object may already be gone when this is destroyed, so the filter is removed
    // only while it still exists.
    if (QCoreApplication::instance())
      QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override {
    // Returning true consumes the event, so only xcb events that handleEvent claims are withheld
    // from Qt.
    return eventType == "xcb_generic_event_t" &&
           handleEvent(static_cast<const xcb_generic_event_t *>(message));
  }
};
#endif

std::unique_ptr<HotKeyFacility> makeFacility(Logger &logger) {
#ifdef _WIN32
  (void)logger;
  return std::make_unique<WindowsHotKeys>();
#else
  const char *session = std::getenv("XDG_SESSION_TYPE");
  if (session && std::string(session) == "wayland")
    logger.info("Wayland session: the global hot keys and screenshots work through X11 and see "
                "only X11 programs; presses in other programs may not reach this program");
  std::string platform = QGuiApplication::platformName().toStdString();
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Each check guards the next one: a non-xcb platform, such as offscreen, gives no X11 interface
  // or connection to grab on.
  if (platform != "xcb" || !x11 || !x11->connection())
    return std::make_unique<UnavailableHotKeys>(
        "global hot keys need an X11 display, and the window system is \"" + platform + "\"");
  xcb_connection_t *connection = x11->connection();
  // Grabs are made on the first screen's root window.
  auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  return std::make_unique<QtX11HotKeys>(connection, root);
#endif
}

} // namespace

HotKeyFacility &processHotKeys() {
  static std::unique_ptr<HotKeyFacility> facility = makeFacility(threadLogger());
  return *facility;
}

} // namespace qv
