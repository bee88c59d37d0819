#pragma once
// The global hot keys: Ctrl+Shift+Space takes a screenshot; Ctrl+Shift+Enter,
// Backspace, Up and Down send a "keydown-event" naming the action.

#include "service/hotkey/hotkey.h"
#include "service/logger.h"
#include "service/server/wire.h"
#include "views/audio/wire_sender.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// One of the five hot keys, in the order of registration.
struct HotKeyBinding {
  HotKeyKey key;
  const char *combination;                  // as people write it, for the log
  const char *logText;                      // logged with the record's description at each press
  std::optional<KeyEventType> keyEventType; // none: the screenshot key
};

const std::vector<HotKeyBinding> &hotKeyBindings();

class HotKeys {
public:
  HotKeys(Logger &logger, HotKeyFacility &facility, WireSender send,
          std::function<void()> captureScreen);

  // Registers the five hot keys in order. A combination the system refuses is
  // logged as "Failed to register hot key: " with the combination and the
  // error, and the others are still registered; "hot key registered" follows
  // only when all five were.
  void setupHotKey();
  // Unregisters every hot key of the process (the controller's tear-down).
  void unregisterAll();

private:
  void onPressed(const HotKeyBinding &binding, const HotKey &hotKey);

  Logger &logger_;
  HotKeyFacility &facility_;
  WireSender send_;
  std::function<void()> captureScreen_;
};

} // namespace qv
