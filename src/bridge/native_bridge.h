#pragma once
// NativeBridge: the receiving end of the channel on which the native host may
// send audio events. Each message is decoded into a NativeAudioEvent, posted
// on the bridge's feed and answered: an empty list when the event was taken,
// a list of code, message and details when taking it failed, and no answer at
// all when the message could not be decoded.

#include "bridge/message_channels.h"
#include "bridge/native_audio_event.h"
#include "bridge/native_bridge_codec.h"
#include "core/feed.h"

#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace qv {

class Logger;

// A failure that carries its own code, message and details for the reply.
class PlatformError : public std::runtime_error {
public:
  PlatformError(std::string code, std::optional<std::string> message, CodecValue details = {})
      : std::runtime_error(message.value_or(code)), code(std::move(code)),
        message(std::move(message)), details(std::move(details)) {}
  std::string code;
  std::optional<std::string> message;
  CodecValue details;
};

class NativeBridge {
public:
  static constexpr const char *channelName = "quorvex_ai_bridge.NativeBridge.onEvent";

  // The answer to one message: the reply bytes (none: no reply of our own) and,
  // when handling failed, the failure's text.
  struct Answer {
    std::optional<ChannelBytes> reply;
    std::optional<std::string> failure;
  };

  // The process's bridge, made on first use on the main thread.
  static NativeBridge &shared();

  explicit NativeBridge(std::shared_ptr<EventLoop> loop = EventLoop::current());

  // Installs the bridge's message handler on its channel.
  static void setUp(NativeBridge &bridge, MessageChannels &channels = MessageChannels::instance());

  // Posts `event` on the feed.
  void onEvent(const NativeAudioEvent &event);
  Feed<NativeAudioEvent> &events() { return events_; }

  // Handles one message and logs a failure with "Failed to handle native
  // bridge message: ".
  std::optional<ChannelBytes> handleMessage(std::span<const std::uint8_t> message);

  // The decoding and replying of one message, without logging.
  static Answer answer(std::span<const std::uint8_t> message,
                       const std::function<void(const NativeAudioEvent &)> &onEvent);

  // The reply bytes: an empty list, or the three-item error list.
  static ChannelBytes wrapResponse();
  static ChannelBytes wrapError(const std::string &code, const std::optional<std::string> &message,
                                const CodecValue &details = {});

private:
  Feed<NativeAudioEvent> events_;
};

} // namespace qv
