#include "service/screenshot/platform_capture.h"

#include <QGuiApplication>

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include "service/screenshot/capture_windows.h"
#else
#include "service/screenshot/capture_x11.h"
#endif

namespace qv {

std::function<std::unique_ptr<ScreenShot>()> platformScreenCapturer() {
#ifdef _WIN32
  return [] { return std::make_unique<WindowsScreenShot>(captureWindows()); };
#else
  // Under "offscreen" or a native Wayland platform there is no X11 display to
  // read, and Qt's X11 interface answers with a null connection.
  std::string platform = QGuiApplication::platformName().toStdString();
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (platform != "xcb" || !x11 || !x11->connection())
    return [platform]() -> std::unique_ptr<ScreenShot> {
      throw std::runtime_error("screen capture needs an X11 display, and the window system is \"" +
                               platform + "\"");
    };
  auto capturer = std::make_shared<X11ScreenCapturer>();
  return [capturer] { return std::make_unique<X11ScreenShot>(capturer->capture()); };
#endif
}

} // namespace qv
