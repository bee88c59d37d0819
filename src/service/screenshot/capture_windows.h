#pragma once
// Screen capture with Windows GDI. Windows only.

#include "service/screenshot/screenshot.h"

namespace qv {

// Photographs the whole monitor under the mouse pointer. The results of the
// Windows calls are not examined one by one: a capture that fails part-way
// gives a black picture (a failed copy) or a buffer that `toImage` refuses (a
// failed bitmap). Every handle is released before returning.
WindowsScreenShot captureWindows();

} // namespace qv
