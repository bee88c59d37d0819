#pragma once
// The platform's screen capture for the application: GDI on Windows, the X11
// capture on Linux (only where Qt runs on an X11 display).

#include "service/screenshot/screenshot.h"

#include <functional>
#include <memory>

namespace qv {

// A capture to run on one capture thread. Made on the main thread after the
// application object exists; where the platform cannot capture, each call
// fails with a text that says why.
std::function<std::unique_ptr<ScreenShot>()> platformScreenCapturer();

} // namespace qv
