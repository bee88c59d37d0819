#pragma once
// The global hot-key facility on X11: passive key grabs on the root window.
// Linux only, no Qt. The facility works on a connection that someone else
// reads events from (Qt's, through a native event filter, or a test's own):
// hand it each event with `handleEvent`, on the registering thread.

#include "service/hotkey/hotkey.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace qv {

class X11HotKeys : public HotKeyFacility {
public:
  // `connection` must outlive the facility; `root` is the window grabbed on.
  X11HotKeys(xcb_connection_t *connection, std::uint32_t root);
  ~X11HotKeys() override;
  X11HotKeys(const X11HotKeys &) = delete;
  X11HotKeys &operator=(const X11HotKeys &) = delete;

  // Grabs every key code of the key with the modifiers, and the same again
  // with each combination of Num Lock, Caps Lock and Scroll Lock, checking each
  // grab. A grab another client holds refuses the registration, and the grabs
  // made for it are released.
  void registerHotKey(const HotKey &hotKey, Handler handler) override;
  // Releases every grab this connection holds on the root window.
  void unregisterAll() override;

  // Calls the handler of a registered combination that went down. True when
  // the event was one of ours (the caller need not pass it on).
  bool handleEvent(const xcb_generic_event_t *event);

private:
  struct Registration {
    HotKey hotKey;
    Handler handler;
    std::vector<std::uint8_t> keyCodes;
    std::uint16_t modifiers = 0;
  };

  void readLockModifiers();

  xcb_connection_t *connection_;
  std::uint32_t root_;
  std::uint16_t lockModifiers_[3] = {}; // Num Lock, Caps Lock, Scroll Lock masks
  std::vector<Registration> registrations_;
};

} // namespace qv
