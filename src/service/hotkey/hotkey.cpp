/*
 * Turns hot-key enums and records into the text of log lines and errors; each toString answers
 * "unknown" for a value outside its enumerators.
 */
#include "service/hotkey/hotkey.h"

namespace qv {

const char *toString(HotKeyKey key) {
  switch (key) {
  case HotKeyKey::space: return "space";
  case HotKeyKey::enter: return "enter";
  case HotKeyKey::backspace: return "backspace";
  case HotKeyKey::up: return "up";
  case HotKeyKey::down: return "down";
  case HotKeyKey::left: return "left";
  case HotKeyKey::right: return "right";
  }
  return "unknown";
}

const char *toString(HotKeyModifier modifier) {
  switch (modifier) {
  case HotKeyModifier::control: return "control";
  case HotKeyModifier::shift: return "shift";
  case HotKeyModifier::alt: return "alt";
  case HotKeyModifier::meta: return "meta";
  }
  return "unknown";
}

const char *toString(HotKeyScope scope) {
  switch (scope) {
  case HotKeyScope::system: return "system";
  }
  return "unknown";
}

// Modifiers appear in their stored order, so none gives "modifiers: []".
std::string describe(const HotKey &hotKey) {
  std::string text = "HotKey(identifier: " + hotKey.identifier + ", key: " + toString(hotKey.key) +
                     ", modifiers: [";
  for (std::size_t i = 0; i < hotKey.modifiers.size(); ++i)
    text += (i ? ", " : "") + std::string(toString(hotKey.modifiers[i]));
  return text + "], scope: " + toString(hotKey.scope) + ")";
}

} // namespace qv
