#pragma once
// Screen capture on X11: the monitor under the mouse pointer, through a
// connection of its own to the X server. Linux only, no Qt.

#include "service/screenshot/monitor_choice.h"
#include "service/screenshot/screenshot.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// The picture as the X server delivers a ZPixmap of depth 24 in 32-bit
// little-endian pixels: blue, green, red, fourth byte.
class X11ScreenShot : public BgrxScreenShot {
public:
  X11ScreenShot(int width, int height, std::vector<std::uint8_t> bytes, int dpi)
      : BgrxScreenShot(width, height, std::move(bytes), dpi) {}
};

// The desktop's logical dots per inch from the X resources text (the root
// window's RESOURCE_MANAGER property): "Xft.dpi", rounded; none when absent or
// not a positive number.
std::optional<int> xftDpi(const std::string &resources);

// Captures the monitor under the pointer. Used from one thread at a time; the
// connection is opened at the first capture and kept (reopened after an error).
class X11ScreenCapturer {
public:
  struct Options {
    std::string display;      // empty: $DISPLAY
    bool sharedMemory = true; // false: plain GetImage only
  };

  X11ScreenCapturer();
  explicit X11ScreenCapturer(Options options);
  ~X11ScreenCapturer();
  X11ScreenCapturer(const X11ScreenCapturer &) = delete;
  X11ScreenCapturer &operator=(const X11ScreenCapturer &) = delete;

  // The whole monitor under the pointer (RandR monitors; the nearest one when
  // none holds the pointer; the whole screen without RandR), in physical
  // pixels, with the desktop's dpi (Xft.dpi, else 96). Through the MIT
  // shared-memory extension where the server offers it, else GetImage.
  // Fails with a text when the display cannot be reached or read.
  X11ScreenShot capture();

  // What the last capture used: "shm" or "get-image".
  const std::string &lastMethod() const { return lastMethod_; }

private:
  struct Connection;
  Connection &connection();

  Options options_;
  std::unique_ptr<Connection> connection_;
  std::string lastMethod_;
};

} // namespace qv
