#pragma once
// MessageChannels: the process's named binary message channels. A handler is
// installed under a channel name; a message sent on the channel goes to it as
// bytes, and its answer comes back as bytes (none when it gives no answer).
// Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

using ChannelBytes = std::vector<std::uint8_t>;

class MessageChannels {
public:
  using Handler = std::function<std::optional<ChannelBytes>(std::span<const std::uint8_t>)>;

  // The process's channels.
  static MessageChannels &instance();

  // Installs `handler` on `channel`, replacing any earlier one; an empty
  // handler removes it.
  void setHandler(const std::string &channel, Handler handler);
  bool hasHandler(const std::string &channel) const;

  // Hands `message` to the channel's handler and returns its answer; none when
  // the channel has no handler or the handler gave no answer.
  std::optional<ChannelBytes> send(const std::string &channel,
                                   std::span<const std::uint8_t> message) const;

private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

} // namespace qv
