/*
 * Connects the bridge to its message channel and turns each incoming message into a posted event
 * and a reply. handleMessage delegates to the static answer, which decodes the message and builds
 * the reply with no effect besides the given callback, then logs any failure text.
 */
#include "bridge/native_bridge.h"

#include "service/logger.h"

namespace qv {

NativeBridge &NativeBridge::shared() {
  static NativeBridge bridge;
  return bridge;
}

NativeBridge::NativeBridge(std::shared_ptr<EventLoop> loop) : events_(std::move(loop)) {}

void NativeBridge::setUp(NativeBridge &bridge, MessageChannels &channels) {
  // The handler holds the bridge by reference, so the bridge must outlive its registration; the
  // shared bridge is a function-local static.
  channels.setHandler(channelName, [&bridge](std::span<const std::uint8_t> message) {
    return bridge.handleMessage(message);
  });
}

void NativeBridge::onEvent(const NativeAudioEvent &event) {
  events_.post(event);
}

std::optional<ChannelBytes> NativeBridge::handleMessage(std::span<const std::uint8_t> message) {
  auto result = answer(message, [this](const NativeAudioEvent &event) { onEvent(event); });
  if (result.failure)
    threadLogger().error("Failed to handle native bridge message: " + *result.failure);
  return std::move(result.reply);
}

NativeBridge::Answer
NativeBridge::answer(std::span<const std::uint8_t> message,
                     const std::function<void(const NativeAudioEvent &)> &onEvent) {
  const NativeAudioEvent *event = nullptr;
  CodecValue decoded;
  try {
    decoded = NativeBridgeCodec::decode(message);
  } catch (const std::exception &e) {
    return {std::nullopt, std::string(e.what())};
  }
  const auto *list = decoded.as<CodecList>();
  if (!list)
    return {std::nullopt, "the message is not a list"};
  // An empty list or a null first item is not rejected here. It reaches the throw below and gets
  // an error reply instead of no reply.
  if (!list->empty() && !(*list)[0].isNull()) {
    event = (*list)[0].as<NativeAudioEvent>();
    if (!event)
      return {std::nullopt, "the message's first item is not an audio event"};
  }
  try {
    if (!event)
      throw std::runtime_error("the message holds no audio event");
    onEvent(*event);
    return {wrapResponse(), std::nullopt};
  } catch (const PlatformError &e) {
    // Both failure paths send a reply and report the text; a plain exception gets the code
    // "error".
    return {wrapError(e.code, e.message, e.details), std::string(e.what())};
  } catch (const std::exception &e) {
    return {wrapError("error", std::string(e.what())), std::string(e.what())};
  }
}

ChannelBytes NativeBridge::wrapResponse() {
  return NativeBridgeCodec::encode(CodecList{});
}

ChannelBytes NativeBridge::wrapError(const std::string &code,
                                     const std::optional<std::string> &message,
                                     const CodecValue &details) {
  CodecList reply;
  reply.emplace_back(code);
  // An absent message travels as null, which keeps the list at three items.
  reply.push_back(message ? CodecValue(*message) : CodecValue());
  reply.push_back(details);
  return NativeBridgeCodec::encode(reply);
}

} // namespace qv
