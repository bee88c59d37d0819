#include "app/hot_keys.h"

#ifdef _WIN32
#include "service/hotkey/hotkey_windows.h"
#endif

#include <stdexcept>

namespace qv {

namespace {

class UnavailableHotKeys : public HotKeyFacility {
public:
  void registerHotKey(const HotKey &hotKey, Handler) override {
    throw std::runtime_error("Global hot keys are not available on this desktop: " +
                             describe(hotKey));
  }
  void unregisterAll() override {}
};

} // namespace

HotKeyFacility &processHotKeys() {
#ifdef _WIN32
  static WindowsHotKeys facility;
#else
  static UnavailableHotKeys facility;
#endif
  return facility;
}

} // namespace qv
