/*
 * Implements global hot keys on X11 by grabbing keys on the root window through xcb. The
 * constructor reads which modifier bits Num Lock and Scroll Lock sit on. registerHotKey grabs
 * every keycode that makes the key, under the wanted modifiers combined with every mix of the lock
 * bits, so the combination works whatever locks are on, and it rolls its grabs back if the server
 * refuses any. The caller feeds events to handleEvent, which clears the lock bits from the event
 * state and calls the matching handler on a press.
 */
#include "service/hotkey/hotkey_x11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace qv {

namespace {

constexpr xcb_keysym_t numLockSym = 0xff7f;
constexpr xcb_keysym_t scrollLockSym = 0xff14;
constexpr std::uint16_t keyboardModifiers = 0xff; // Shift, Lock, Control, Mod1…Mod5

// Returns 0 for a value outside the enumerators.
xcb_keysym_t keySym(HotKeyKey key) {
  switch (key) {
  case HotKeyKey::space: return 0x0020;
  case HotKeyKey::enter: return 0xff0d; // Return
  case HotKeyKey::backspace: return 0xff08;
  case HotKeyKey::up: return 0xff52;
  case HotKeyKey::down: return 0xff54;
  case HotKeyKey::left: return 0xff51;
  case HotKeyKey::right: return 0xff53;
  }
  return 0;
}

std::uint16_t modifierMask(HotKeyModifier modifier) {
  switch (modifier) {
  case HotKeyModifier::control: return XCB_MOD_MASK_CONTROL;
  case HotKeyModifier::shift: return XCB_MOD_MASK_SHIFT;
  case HotKeyModifier::alt: return XCB_MOD_MASK_1;
  case HotKeyModifier::meta: return XCB_MOD_MASK_4;
  }
  return 0;
}

struct KeySymbolsFree {
  void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsFree>;

std::string grabError(const xcb_generic_error_t &error) {
  if (error.error_code == XCB_ACCESS)
    return "the X server refused the key grab (BadAccess): another program holds the combination";
  return "the X server refused the key grab (X error " + std::to_string(error.error_code) + ")";
}

} // namespace

X11HotKeys::X11HotKeys(xcb_connection_t *connection, std::uint32_t root)
    : connection_(connection), root_(root) {
  // Fails at once on a missing or broken connection; root is the window every grab is made on.
  if (!connection_ || xcb_connection_has_error(connection_))
    throw std::runtime_error("no connection to an X display");
  readLockModifiers();
}

X11HotKeys::~X11HotKeys() = default;

// Which modifier bits Num Lock and Scroll Lock are on (the keyboard map says;
// Scroll Lock is often on none); Caps Lock is always the Lock bit.
void X11HotKeys::readLockModifiers() {
  // Set before the early return, so Caps Lock is covered even when the map cannot be read; slot 0
  // is Num Lock and slot 2 Scroll Lock.
  lockModifiers_[1] = XCB_MOD_MASK_LOCK;
  KeySymbols symbols(xcb_key_symbols_alloc(connection_));
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr),
      &std::free);
  // Without the symbols or the map, only the Lock slot is set here.
  if (!symbols || !mapping)
    return;
  const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int perModifier = mapping->keycodes_per_modifier;
  // The map has eight rows, one per modifier bit from Shift to Mod5, each with
  // keycodes_per_modifier entries; a zero entry is an empty slot.
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int i = 0; i < perModifier; ++i) {
      xcb_keycode_t code = codes[modifier * perModifier + i];
      if (!code)
        continue;
      // The first four keysym columns of each keycode are checked; a lock found in row r gets the
      // bit 1 << r.
      for (int column = 0; column < 4; ++column) {
        xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols.get(), code, column);
        if (sym == numLockSym)
          lockModifiers_[0] = static_cast<std::uint16_t>(1u << modifier);
        if (sym == scrollLockSym)
          lockModifiers_[2] = static_cast<std::uint16_t>(1u << modifier);
      }
    }
}

void X11HotKeys::registerHotKey(const HotKey &hotKey, Handler handler) {
  std::uint16_t modifiers = 0;
  for (auto modifier : hotKey.modifiers)
    modifiers |= modifierMask(modifier);
  // Duplicates are found by key and combined mask, so repeating a modifier does not make a new
  // combination.
  for (const auto &existing : registrations_)
    if (existing.hotKey.key == hotKey.key && existing.modifiers == modifiers)
      throw std::runtime_error("the combination is registered already");

  Registration registration{hotKey, std::move(handler), {}, modifiers};
  KeySymbols symbols(xcb_key_symbols_alloc(connection_));
  if (!symbols)
    throw std::runtime_error("cannot read the keyboard map");
  // The keycode list ends at XCB_NO_SYMBOL and is freed with free; several keys can make the same
  // keysym, and each distinct keycode is grabbed.
  std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
      xcb_key_symbols_get_keycode(symbols.get(), keySym(hotKey.key)), &std::free);
  for (auto *code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code)
    if (std::find(registration.keyCodes.begin(), registration.keyCodes.end(), *code) ==
        registration.keyCodes.end())
      registration.keyCodes.push_back(*code);
  if (registration.keyCodes.empty())
    throw std::runtime_error(std::string("no key of the keyboard makes ") + toString(hotKey.key));

  // Every combination of the lock modifiers the keyboard has.
  std::vector<std::uint16_t> variants = {0};
  // Each nonzero lock doubles the list by ORing itself into the entries that were there before it:
  // with Num Lock on bit N and Scroll Lock on none, the list goes {0}, {0, N}, {0, N, Lock,
  // N|Lock}.
  for (auto lock : lockModifiers_)
    if (lock)
      for (std::size_t i = 0, n = variants.size(); i < n; ++i)
        variants.push_back(static_cast<std::uint16_t>(variants[i] | lock));

  struct Grab {
    xcb_keycode_t code;
    std::uint16_t modifiers;
    xcb_void_cookie_t cookie;
  };
  std::vector<Grab> grabs;
  // All grabs are sent before any reply is checked, so their replies are awaited together; async
  // modes keep the keyboard and pointer from freezing.
  for (auto code : registration.keyCodes)
    for (auto variant : variants) {
      std::uint16_t mask = modifiers | variant;
      grabs.push_back({code, mask,
                       xcb_grab_key_checked(connection_, 1, root_, mask, code, XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC)});
    }
  std::string refusal;
  std::vector<const Grab *> held;
  // Every cookie is checked, so each grab that held is known; only the first refusal's text is
  // kept.
  for (const auto &grab : grabs) {
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(connection_, grab.cookie), &std::free);
    if (error && refusal.empty())
      refusal = grabError(*error);
    if (!error)
      held.push_back(&grab);
  }
  // A refused registration leaves no grab behind and is not recorded.
  if (!refusal.empty()) {
    for (const auto *grab : held)
      xcb_ungrab_key(connection_, grab->code, root_, grab->modifiers);
    // The ungrabs are unchecked and buffered, so they are flushed before throwing.
    xcb_flush(connection_);
    throw std::runtime_error(refusal);
  }
  registrations_.push_back(std::move(registration));
}

void X11HotKeys::unregisterAll() {
  // One request releases every key this connection grabbed on the root, whatever its modifiers,
  // without reading registrations_.
  xcb_ungrab_key(connection_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY);
  xcb_flush(connection_);
  registrations_.clear();
}

bool X11HotKeys::handleEvent(const xcb_generic_event_t *event) {
  // Drops the bit that marks an event sent by another client, so such events are matched too.
  const auto type = event->response_type & 0x7f;
  if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
    return false;
  const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
  // Only events reported on the root window come from these grabs.
  if (key->event != root_)
    return false;
  // Button bits are cut off and the lock bits cleared, so the state compares with the registered
  // mask: Control with Num Lock on matches a Control registration.
  std::uint16_t state = key->state & keyboardModifiers;
  for (auto lock : lockModifiers_)
    state &= static_cast<std::uint16_t>(~lock);
  for (auto &registration : registrations_) {
    if (registration.modifiers != state ||
        std::find(registration.keyCodes.begin(), registration.keyCodes.end(), key->detail) ==
            registration.keyCodes.end())
      continue;
    // A release of a matching key is consumed but calls nothing.
    if (type == XCB_KEY_PRESS) {
      // A copy: the handler may register or unregister hot keys.
      auto handler = registration.handler;
      auto hotKey = registration.hotKey;
      handler(hotKey);
    }
    // Returns right after the handler, which may have changed registrations_.
    return true;
  }
  // No registration matches this key and state.
  return false;
}

} // namespace qv
