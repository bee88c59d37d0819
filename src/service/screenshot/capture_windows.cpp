/*
 * Captures the monitor under the mouse pointer with GDI and returns its pixels as a top-down
 * device-independent bitmap. The monitor is found from the pointer, and a display context is
 * created for its device. A compatible bitmap selected into a memory context receives a BitBlt
 * copy of the monitor. GetDIBits then reads that bitmap at its own bit depth into a buffer whose
 * rows are padded to 32 bits. DeviceContext, Bitmap and Selection each own one GDI object or
 * selection and undo it on destruction.
 */
#include "service/screenshot/capture_windows.h"

#include <windows.h>

namespace qv {

namespace {

// These asserts stop the build when the Windows headers give these records other sizes.
static_assert(sizeof(MONITORINFOEXW) == 104, "the extended monitor record");
static_assert(sizeof(BITMAP) == 32 && sizeof(BITMAPINFOHEADER) == 40);

// Owners of the GDI objects of one capture. Declared in the order of creation,
// so they are released in reverse: the previous object selected back, the
// bitmap, the memory context, the monitor context.
class DeviceContext {
public:
  explicit DeviceContext(HDC dc) : dc_(dc) {}
  ~DeviceContext() {
    if (dc_)
      DeleteDC(dc_);
  }
  DeviceContext(const DeviceContext &) = delete;
  DeviceContext &operator=(const DeviceContext &) = delete;
  HDC get() const { return dc_; }

private:
  HDC dc_;
};

class Bitmap {
public:
  explicit Bitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  ~Bitmap() {
    if (bitmap_)
      DeleteObject(bitmap_);
  }
  Bitmap(const Bitmap &) = delete;
  Bitmap &operator=(const Bitmap &) = delete;
  HBITMAP get() const { return bitmap_; }

private:
  HBITMAP bitmap_;
};

class Selection {
public:
  Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  // Puts back the object that was selected before, so the bitmap is no longer selected into the
  // context when it is deleted.
  ~Selection() { SelectObject(dc_, previous_); }
  Selection(const Selection &) = delete;
  Selection &operator=(const Selection &) = delete;

private:
  HDC dc_;
  HGDIOBJ previous_;
};

} // namespace

WindowsScreenShot captureWindows() {
  SetProcessDPIAware(); // rectangles and contexts in physical pixels; a failure changes nothing

  POINT pointer{};
  GetCursorPos(&pointer);
  // A pointer outside every monitor picks the nearest one.
  HMONITOR monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const int width = info.rcMonitor.right - info.rcMonitor.left;
  const int height = info.rcMonitor.bottom - info.rcMonitor.top;

  // A context for the monitor's own device has its origin at that monitor's top left, which is why
  // BitBlt copies from 0, 0.
  DeviceContext monitorContext(CreateDCW(L"DISPLAY", info.szDevice, nullptr, nullptr));
  DeviceContext memoryContext(CreateCompatibleDC(monitorContext.get()));
  // The horizontal DPI of the monitor context is passed on with the pixels.
  const int dpi = GetDeviceCaps(monitorContext.get(), LOGPIXELSX);
  Bitmap bitmap(CreateCompatibleBitmap(monitorContext.get(), width, height));
  Selection selection(memoryContext.get(), bitmap.get());

  BitBlt(memoryContext.get(), 0, 0, width, height, monitorContext.get(), 0, 0, SRCCOPY);

  BITMAP record{};
  GetObjectW(bitmap.get(), sizeof record, &record);
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header.bmiHeader.biWidth = record.bmWidth;
  header.bmiHeader.biHeight = -record.bmHeight; // rows from top to bottom
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = record.bmBitsPixel;
  header.bmiHeader.biCompression = BI_RGB;
  // Rows are padded to 4 bytes: 1366 pixels at 24 bits give (32784 + 31) / 32 * 4 = 4100 bytes per
  // row instead of 4098.
  header.bmiHeader.biSizeImage =
      static_cast<DWORD>((width * header.bmiHeader.biBitCount + 31) / 32 * 4 * height);

  std::vector<std::uint8_t> bytes(header.bmiHeader.biSizeImage, 0);
  GetDIBits(memoryContext.get(), bitmap.get(), 0, static_cast<UINT>(height), bytes.data(), &header,
            DIB_RGB_COLORS);

  return WindowsScreenShot(width, height, std::move(bytes), dpi);
}

} // namespace qv
