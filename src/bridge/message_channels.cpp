/*
 * Keeps one handler per channel name in an ordered map and routes each sent message to it
 * synchronously on the caller's thread.
 */
#include "bridge/message_channels.h"

namespace qv {

MessageChannels &MessageChannels::instance() {
  static MessageChannels channels;
  return channels;
}

void MessageChannels::setHandler(const std::string &channel, Handler handler) {
  if (handler)
    handlers_[channel] = std::move(handler);
  else
    handlers_.erase(channel);
}

bool MessageChannels::hasHandler(const std::string &channel) const {
  return handlers_.contains(channel);
}

std::optional<ChannelBytes> MessageChannels::send(const std::string &channel,
                                                  std::span<const std::uint8_t> message) const {
  auto it = handlers_.find(channel);
  if (it == handlers_.end())
    return std::nullopt;
  // The copy keeps the callable alive if it calls setHandler on its own channel while running.
  auto handler = it->second; // the handler may replace itself
  return handler(message);
}

} // namespace qv
