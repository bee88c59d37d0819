#pragma once
// A text that a WebSocket client sent, on its way to the main thread.

#include <memory>
#include <string>

namespace qv {

// Its receipt is let go once the text has been handled (on whichever thread),
// which lets the client's connection read on: a connection stops reading while
// too many of its texts are still held.
struct ClientText {
  std::string text;
  std::shared_ptr<const void> receipt;

  operator const std::string &() const { return text; }
};

} // namespace qv
