#pragma once
// The process's one global hot-key facility: RegisterHotKey on Windows; on
// Linux a facility that refuses every registration until the X11 one is in.

#include "service/hotkey/hotkey.h"

namespace qv {

// Made on first use, on the main thread.
HotKeyFacility &processHotKeys();

} // namespace qv
