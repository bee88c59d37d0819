/*
 * Captures the monitor under the mouse pointer from an X server over XCB and returns its pixels
 * with the display's DPI. X11ScreenCapturer keeps one Connection, reopened when it breaks. The
 * Connection records the screen, whether RandR 1.5 monitor lists and MIT-SHM are usable, and a
 * shared segment reused between captures of the same size. capture checks the pixel format, finds
 * the monitor's rectangle clipped to the screen and reads Xft.dpi from the resource database. It
 * then reads the pixels through the shared segment or, when that is off or fails, in strips of
 * plain GetImage requests.
 */
#include "service/screenshot/capture_x11.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qv {

namespace {

// Used when the resource database has no usable Xft.dpi.
constexpr int defaultDpi = 96;
constexpr std::size_t getImageStripBytes = 4u << 20; // per GetImage reply

// XCB replies and errors are allocated with malloc and must be released with free; Reply owns one
// such block.
template <class T> struct FreeReply {
  void operator()(T *reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

// A missing error record is reported as error 0.
std::string xError(const char *what, const xcb_generic_error_t *error) {
  return std::string(what) + " failed (X error " + std::to_string(error ? error->error_code : 0) +
         ")";
}

// A System V shared-memory segment attached here and to the X server.
class SharedSegment {
public:
  SharedSegment(xcb_connection_t *c, std::size_t size) : c_(c), size_(size) {
    // A private segment readable and writable only by this user.
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0)
      throw std::runtime_error("shmget failed: " + std::string(std::strerror(errno)));
    void *address = shmat(id_, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
      // The id is removed before throwing, since the destructor does not run for a constructor
      // that throws.
      shmctl(id_, IPC_RMID, nullptr);
      throw std::runtime_error("shmat failed: " + std::string(std::strerror(errno)));
    }
    data_ = static_cast<std::uint8_t *>(address);
    segment_ = xcb_generate_id(c_);
    // The checked request waits for the server's answer, so a refused attach is known before the
    // segment is used.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c_, xcb_shm_attach_checked(c_, segment_, id_, 0)));
    // Removed now, the segment lives until both sides have detached.
    shmctl(id_, IPC_RMID, nullptr);
    if (error) {
      // On a refused attach only the local mapping is left to undo; the id is already marked for
      // removal.
      shmdt(data_);
      throw std::runtime_error(xError("MIT-SHM attach", error.get()));
    }
  }
  ~SharedSegment() {
    // The detach request is flushed so the server drops its mapping, then the local one goes.
    xcb_shm_detach(c_, segment_);
    xcb_flush(c_);
    shmdt(data_);
  }
  SharedSegment(const SharedSegment &) = delete;
  SharedSegment &operator=(const SharedSegment &) = delete;

  std::size_t size() const { return size_; }
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t *data() const { return data_; }

private:
  xcb_connection_t *c_;
  std::size_t size_;
  int id_ = -1;
  std::uint8_t *data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

} // namespace

// The first line starting with "Xft.dpi:" decides. Its value is parsed with strtod, and trailing
// spaces, tabs and carriage returns are allowed. "Xft.dpi:\t144.5" gives 145, because lround
// rounds halves away from zero.
std::optional<int> xftDpi(const std::string &resources) {
  static constexpr std::string_view key = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string::npos)
      end = resources.size();
    std::string_view line(resources.data() + at, end - at);
    if (line.starts_with(key)) {
      std::string value(line.substr(key.size()));
      char *rest = nullptr;
      double dpi = std::strtod(value.c_str(), &rest);
      while (rest && (*rest == ' ' || *rest == '\t' || *rest == '\r'))
        ++rest;
      // `rest` must have moved past the start, so a value such as " abc" with no number gives
      // nullopt, as does a value outside 1 to 9999.
      if (rest && rest != value.c_str() && *rest == '\0' && dpi >= 1 && dpi < 10000)
        return static_cast<int>(std::lround(dpi));
      return std::nullopt;
    }
    // On the last line `end` equals the size, so `at` moves past it and the loop ends.
    at = end + 1;
  }
  return std::nullopt;
}

struct X11ScreenCapturer::Connection {
  xcb_connection_t *c = nullptr;
  xcb_screen_t *screen = nullptr;
  bool randrMonitors = false; // RandR 1.5 or later
  bool sharedMemory = false;
  // Kept between captures of the same size: a fresh segment costs its page faults again.
  std::unique_ptr<SharedSegment> segment;

  ~Connection() {
    // The segment goes first because its destructor sends a detach request over `c`.
    segment.reset();
    if (c)
      xcb_disconnect(c);
  }
};

X11ScreenCapturer::X11ScreenCapturer() : X11ScreenCapturer(Options{}) {}
X11ScreenCapturer::X11ScreenCapturer(Options options) : options_(std::move(options)) {}
X11ScreenCapturer::~X11ScreenCapturer() = default;

X11ScreenCapturer::Connection &X11ScreenCapturer::connection() {
  // A healthy connection is reused; a broken one is dropped and a new one is made in its place.
  if (connection_ && !xcb_connection_has_error(connection_->c))
    return *connection_;
  connection_.reset();
  auto made = std::make_unique<Connection>();
  int screenNumber = 0;
  // An empty display option passes null, so xcb_connect uses the DISPLAY environment variable.
  made->c =
      xcb_connect(options_.display.empty() ? nullptr : options_.display.c_str(), &screenNumber);
  // xcb_connect returns a connection object even on failure; `made` is destroyed during the throw
  // and disconnects it.
  if (xcb_connection_has_error(made->c)) {
    const char *fromEnvironment = std::getenv("DISPLAY");
    throw std::runtime_error("cannot connect to the X display \"" +
                             (options_.display.empty()
                                  ? std::string(fromEnvironment ? fromEnvironment : "")
                                  : options_.display) +
                             "\"");
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(made->c));
  // The display text chose the screen number; the roots are walked to that screen.
  for (int i = 0; roots.rem && i < screenNumber; ++i)
    xcb_screen_next(&roots);
  if (!roots.rem)
    throw std::runtime_error("the X display has no screen " + std::to_string(screenNumber));
  made->screen = roots.data;

  if (xcb_get_extension_data(made->c, &xcb_randr_id)->present) {
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(made->c, xcb_randr_query_version(made->c, 1, 5), nullptr));
    made->randrMonitors = version && (version->major_version > 1 ||
                                      (version->major_version == 1 && version->minor_version >= 5));
  }
  // Shared memory is tried only when the options allow it and the server has the extension.
  if (options_.sharedMemory && xcb_get_extension_data(made->c, &xcb_shm_id)->present) {
    Reply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(made->c, xcb_shm_query_version(made->c), nullptr));
    made->sharedMemory = version != nullptr;
  }
  connection_ = std::move(made);
  return *connection_;
}

X11ScreenShot X11ScreenCapturer::capture() {
  Connection &x = connection();
  xcb_connection_t *c = x.c;
  const xcb_window_t root = x.screen->root;

  // The pixel layout: 32-bit little-endian pixels with red, green and blue in
  // the usual masks, so the bytes are blue, green, red, fourth byte.
  const xcb_setup_t *setup = xcb_get_setup(c);
  int bitsPerPixel = 0;
  // The bits per pixel come from the pixmap format that matches the root window's depth.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == x.screen->root_depth)
      bitsPerPixel = f.data->bits_per_pixel;
  const xcb_visualtype_t *visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(x.screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == x.screen->root_visual)
        visual = v.data;
  // Only 32 bits per pixel in LSB-first order with 0xFF0000, 0xFF00 and 0xFF masks pass; a
  // depth-24 screen stored at 32 bits qualifies, and a 16-bit screen throws.
  if (bitsPerPixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !visual ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
    throw std::runtime_error("unsupported X screen format: depth " +
                             std::to_string(x.screen->root_depth) + ", " +
                             std::to_string(bitsPerPixel) + " bits per pixel");

  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
  if (!pointer)
    throw std::runtime_error("cannot read the mouse pointer position");

  const MonitorRect screenRect{0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels};
  std::vector<MonitorRect> monitors;
  if (x.randrMonitors) {
    Reply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (reply)
      for (auto m = xcb_randr_get_monitors_monitors_iterator(reply.get()); m.rem;
           xcb_randr_monitor_info_next(&m))
        if (m.data->width > 0 && m.data->height > 0)
          monitors.push_back({m.data->x, m.data->y, m.data->width, m.data->height});
  }
  // Without RandR 1.5, or without any monitor listed, the whole screen counts as one monitor.
  if (monitors.empty())
    monitors.push_back(screenRect);
  MonitorRect m = monitors[monitorUnderPointer(monitors, {pointer->root_x, pointer->root_y})];
  // A monitor reaching past the screen is read where the screen has pixels.
  int left = std::max(m.x, 0), top = std::max(m.y, 0);
  // A monitor at x = -100 that is 1920 wide, on a screen 3000 wide, is read from 0 to 1820, giving
  // 1820 pixels.
  int right = std::min(m.x + m.width, screenRect.width);
  int bottom = std::min(m.y + m.height, screenRect.height);
  if (right <= left || bottom <= top)
    throw std::runtime_error("the monitor under the pointer lies outside the X screen");
  const int width = right - left, height = bottom - top;
  // Four bytes per pixel and no row padding, so a 1920 by 1080 capture is 8,294,400 bytes.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t size = stride * height;

  int dpi = defaultDpi;
  // The length is counted in 4-byte units, so up to 4 MiB of the RESOURCE_MANAGER text is read;
  // anything that is not 8-bit text keeps the default DPI.
  Reply<xcb_get_property_reply_t> resources(xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1u << 20),
      nullptr));
  if (resources && resources->format == 8) {
    std::string text(static_cast<const char *>(xcb_get_property_value(resources.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(resources.get())));
    dpi = xftDpi(text).value_or(defaultDpi);
  }

  std::vector<std::uint8_t> bytes;
  if (x.sharedMemory) {
    try {
      // A capture of another size, such as a different monitor or resolution, replaces the
      // segment.
      if (!x.segment || x.segment->size() != size) {
        // The old segment is detached before the new one is attached.
        x.segment.reset();
        x.segment = std::make_unique<SharedSegment>(c, size);
      }
      const SharedSegment &segment = *x.segment;
      xcb_generic_error_t *raw = nullptr;
      // All planes are read in Z format into the segment at offset 0.
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, root, static_cast<std::int16_t>(left),
                            static_cast<std::int16_t>(top), static_cast<std::uint16_t>(width),
                            static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                            segment.segment(), 0),
          &raw));
      Reply<xcb_generic_error_t> error(raw);
      if (!reply)
        throw std::runtime_error(xError("MIT-SHM GetImage", error.get()));
      // The pixels are copied out so the segment can be reused by the next capture.
      bytes.assign(segment.data(), segment.data() + size);
      // Records which path produced the last picture: "shm" here, "get-image" for plain requests.
      lastMethod_ = "shm";
    } catch (const std::runtime_error &) {
      // A server on another machine, or one that refuses our segment: the
      // plain request works everywhere, so use it from now on.
      x.sharedMemory = false;
      x.segment.reset();
      // A broken connection cannot serve plain requests either; the next capture reconnects
      // through connection().
      if (xcb_connection_has_error(c))
        throw std::runtime_error("the connection to the X display broke");
    }
  }
  // Empty bytes mean shared memory is off or has just failed, since a capture always has a
  // positive size.
  if (bytes.empty()) {
    bytes.resize(size);
    // About 4 MiB per reply: a 1920-pixel row is 7680 bytes, so 546 rows per strip; a row wider
    // than 4 MiB still gets one row per strip.
    const int rowsPerStrip =
        static_cast<int>(std::max<std::size_t>(1, getImageStripBytes / stride));
    // The last strip takes what is left: 1080 rows are read as 546 and then 534.
    for (int row = 0; row < height; row += rowsPerStrip) {
      const int rows = std::min(rowsPerStrip, height - row);
      xcb_generic_error_t *raw = nullptr;
      Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(left),
                        static_cast<std::int16_t>(top + row), static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(rows), ~0u),
          &raw));
      Reply<xcb_generic_error_t> error(raw);
      if (!reply)
        throw std::runtime_error(xError("GetImage", error.get()));
      auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
      // A reply shorter than the strip is refused; bytes beyond the strip are ignored.
      if (length < stride * rows)
        throw std::runtime_error("GetImage returned " + std::to_string(length) + " bytes for " +
                                 std::to_string(rows) + " rows of " + std::to_string(width) +
                                 " pixels");
      std::memcpy(bytes.data() + stride * row, xcb_get_image_data(reply.get()), stride * rows);
    }
    lastMethod_ = "get-image";
  }
  return X11ScreenShot(width, height, std::move(bytes), dpi);
}

} // namespace qv
