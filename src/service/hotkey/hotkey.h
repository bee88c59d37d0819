#pragma once
// The global hot-key facility: key combinations that reach the program while
// any program has the focus. One implementation per platform (RegisterHotKey
// on Windows, key grabs on X11), all behind this interface.

#include <functional>
#include <string>
#include <vector>

namespace qv {

enum class HotKeyKey { space, enter, backspace, up, down, left, right };
enum class HotKeyModifier { control, shift, alt, meta };
enum class HotKeyScope { system }; // reaches the program whatever has the focus

// One hot key as it is registered.
struct HotKey {
  std::string identifier; // a fresh version-4 UUID text, made at registration
  HotKeyKey key = HotKeyKey::space;
  std::vector<HotKeyModifier> modifiers;
  HotKeyScope scope = HotKeyScope::system;

  bool operator==(const HotKey &) const = default;
};

const char *toString(HotKeyKey key);
const char *toString(HotKeyModifier modifier);
const char *toString(HotKeyScope scope);
// "HotKey(identifier: 1b4e…, key: space, modifiers: [control, shift], scope: system)",
// the description the hot keys' log lines carry.
std::string describe(const HotKey &hotKey);

class HotKeyFacility {
public:
  using Handler = std::function<void(const HotKey &)>;

  virtual ~HotKeyFacility() = default;

  // Registers `hotKey`. From then on `handler` is called with the record on
  // the registering thread each time the combination goes down (releases are
  // not reported). Fails with an error carrying a text when the system
  // refuses the combination (another program holds it, or it is registered
  // already).
  virtual void registerHotKey(const HotKey &hotKey, Handler handler) = 0;

  // Unregisters every hot key registered through this facility; the process
  // has one facility, so these are all the process's hot keys.
  virtual void unregisterAll() = 0;
};

} // namespace qv
