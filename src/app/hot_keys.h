#pragma once
// The process's one global hot-key facility: RegisterHotKey on Windows, key
// grabs on Qt's X11 connection on Linux. Main thread only.

#include "service/hotkey/hotkey.h"

namespace qv {

// Made at the first call (the start-up's unregister-all step), which also logs
// once on a Wayland session that only X11 programs are seen. Where Qt has no
// X11 display (offscreen, native Wayland) every registration is refused with a
// text that says why.
HotKeyFacility &processHotKeys();

} // namespace qv
