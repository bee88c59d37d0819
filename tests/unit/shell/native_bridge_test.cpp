/*
 * Tests NativeBridgeCodec, the binary encoding of messages on the native channel, and
 * NativeBridge, which answers them. Each value starts with a type byte (12 a list, 7 a text, 3 and
 * 4 integers, 6 a double, 128 an audio event), sizes take one, three or five bytes, and doubles
 * and typed array data are aligned to their width from the message start. NativeBridge::answer
 * decodes a message, hands its first event to a handler and replies with an empty list, an error
 * list or nothing; setUp installs it on a channel and delivers events through the loop.
 */
#include "bridge/native_bridge.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// memcpy keeps the host's byte order, which matches the little-endian layout of the expected bytes
// on a little-endian machine.
void appendDouble(Bytes &bytes, double value) {
  std::uint8_t raw[8];
  std::memcpy(raw, &value, 8);
  bytes.insert(bytes.end(), raw, raw + 8);
}

// The message of an audio-data event from "mic", an output endpoint, with the
// samples 0.5, -0.25 and 1 and no message, written out byte by byte.
Bytes audioDataMessage() {
  Bytes bytes = {12,  1,                 // list of one item
                 128, 12, 5,             // the event: a list of five fields
                 7,   3,  'm', 'i', 'c', // deviceId
                 3,   1,  0,   0,   0,   // deviceType 1: output
                 3,   5,  0,   0,   0,   // type 5: deviceAudioData
                 12,  3,                 // data: three items
                 6,   0};                // a double at offset 22, padded to 24
  appendDouble(bytes, 0.5);
  // The second sample's type byte sits at 32, so seven padding bytes bring its double to 40.
  bytes.insert(bytes.end(), {6, 0, 0, 0, 0, 0, 0, 0}); // offset 32, padded to 40
  appendDouble(bytes, -0.25);
  bytes.insert(bytes.end(), {6, 0, 0, 0, 0, 0, 0, 0}); // offset 48, padded to 56
  appendDouble(bytes, 1.0);
  bytes.push_back(0); // message: absent
  return bytes;
}

NativeAudioEvent audioDataEvent() {
  return {"mic", AudioDeviceType::output, NativeAudioEventType::deviceAudioData,
          std::vector<std::optional<double>>{0.5, -0.25, 1.0}, std::nullopt};
}

TEST(NativeBridgeCodecTest, AudioDataEventByteForByteAndItsEmptyListReply) {
  auto message = audioDataMessage();
  EXPECT_EQ(NativeBridgeCodec::encode(CodecList{audioDataEvent()}), message);

  auto decoded = NativeBridgeCodec::decode(message);
  const auto *list = decoded.as<CodecList>();
  ASSERT_TRUE(list && list->size() == 1);
  const auto *event = (*list)[0].as<NativeAudioEvent>();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, audioDataEvent());
  ASSERT_TRUE(event->data);
  EXPECT_EQ(event->data->size(), 3u);
  EXPECT_FALSE(event->message);

  std::vector<NativeAudioEvent> taken;
  auto answer = NativeBridge::answer(message, [&](const auto &e) { taken.push_back(e); });
  // A handled event is answered with an empty list, the bytes 12 and 0.
  EXPECT_EQ(answer.reply, (Bytes{12, 0}));
  EXPECT_FALSE(answer.failure);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], audioDataEvent());
}

TEST(NativeBridgeCodecTest, IndicesOutsideTheirTablesAreRejected) {
  struct Case {
    std::size_t offset; // of the index's low byte in audioDataMessage()
    std::uint8_t value;
    bool accepted;
  } cases[] = {{16, 6, false}, {16, 255, false},  {16, 0, true},    {11, 2, false},
               {11, 0, true},  {14, 0x80, false}, {19, 0x80, false}};
  // Offsets 11 and 16 hold the low bytes of the device type and event type; 2 and 6 fall past
  // their tables while 0 is the first entry. 0x80 at 14 or 19 is the top byte of a little-endian
  // 32-bit integer and makes it negative.
  for (const auto &c : cases) {
    auto message = audioDataMessage();
    message[c.offset] = c.value;
    int calls = 0;
    auto answer = NativeBridge::answer(message, [&](const auto &) { ++calls; });
    if (c.accepted) {
      EXPECT_EQ(answer.reply, (Bytes{12, 0})) << c.offset << "=" << int(c.value);
    } else {
      EXPECT_THROW(NativeBridgeCodec::decode(message), CodecError);
      EXPECT_FALSE(answer.reply) << "a decoding failure has no reply of its own";
      EXPECT_TRUE(answer.failure);
      EXPECT_EQ(calls, 0);
    }
  }
}

TEST(NativeBridgeCodecTest, EveryFieldKindRoundTrips) {
  // A 70000-byte id needs the five-byte size form, and the samples mix nulls, 1e300 and negative
  // zero.
  std::vector<NativeAudioEvent> events = {
      audioDataEvent(),
      {"", AudioDeviceType::input, NativeAudioEventType::serviceStart, std::nullopt, std::nullopt},
      {"endpoint {0.0.1.00000000}.{ü}", AudioDeviceType::output, NativeAudioEventType::serviceError,
       std::vector<std::optional<double>>{}, std::string("capture failed: \"0x88890003\"")},
      {std::string(70000, 'x'), AudioDeviceType::input, NativeAudioEventType::deviceStop,
       std::vector<std::optional<double>>{std::nullopt, 1e300, -0.0, std::nullopt},
       std::string(300, 'm')},
  };
  for (auto &event : events) {
    auto bytes = NativeBridgeCodec::encode(CodecList{event});
    auto decoded = NativeBridgeCodec::decode(bytes);
    EXPECT_EQ(decoded, CodecValue(CodecList{event})) << event.deviceId.substr(0, 20);
  }

  CodecMap map;
  map.emplace_back("key", Float32Array{{1.5f, -2.0f}});
  map.emplace_back(std::int64_t{7}, CodecList{true, false, CodecValue()});
  // Integers at and past the 32-bit bounds, texts on both sides of the 254 and 65536 size steps,
  // every typed array, a map with a non-text key and nested lists must all round-trip unchanged.
  CodecValue everything = CodecList{CodecValue(),
                                    true,
                                    false,
                                    std::int64_t{-2147483648LL},
                                    std::int64_t{2147483648LL},
                                    std::int64_t{-9223372036854775807LL},
                                    3.25,
                                    std::string("täxt"),
                                    std::string(253, 'a'),
                                    std::string(254, 'b'),
                                    std::string(65535, 'c'),
                                    std::string(65536, 'd'),
                                    Uint8Array{{1, 2, 255}},
                                    Int32Array{{-1, 7}},
                                    Int64Array{{1LL << 40}},
                                    Float32Array{{0.25f}},
                                    Float64Array{{1.0, -1.0}},
                                    Float64Array{},
                                    map,
                                    CodecList{CodecList{CodecList{}}},
                                    audioDataEvent()};
  auto bytes = NativeBridgeCodec::encode(everything);
  EXPECT_EQ(NativeBridgeCodec::decode(bytes), everything);
}

TEST(NativeBridgeCodecTest, SizesAndAlignmentFollowTheEncoding) {
  struct Case {
    CodecValue value;
    Bytes expected;
  } cases[] = {
      {std::int64_t{1}, {3, 1, 0, 0, 0}},
      {std::int64_t{1LL << 32}, {4, 0, 0, 0, 0, 1, 0, 0, 0}},
      {std::string(2, 'a'), {7, 2, 'a', 'a'}},
      {Float32Array{{0.0f}}, {14, 1, 0, 0, 0, 0, 0, 0}},
      {Float64Array{{0.0}}, {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {CodecList{true, CodecValue()}, {12, 2, 1, 0}},
      {CodecMap{{CodecValue("a"), CodecValue(false)}}, {13, 1, 7, 1, 'a', 2}},
  };
  // An integer that fits 32 bits takes tag 3 and four bytes, 1 << 32 takes tag 4 and eight; a
  // Float32Array's two padding bytes bring its data to offset 4, a Float64Array's six bring it to
  // 8.
  for (const auto &c : cases)
    EXPECT_EQ(NativeBridgeCodec::encode(c.value), c.expected);

  auto sizeBytes = [](std::size_t n) {
    auto bytes = NativeBridgeCodec::encode(std::string(n, 'z'));
    // Dropping the type byte and the n text bytes leaves only the size: up to 253 it is one byte,
    // 254 marks a two-byte little-endian size and 255 a four-byte one, so 65536 is 255 then 0, 0,
    // 1, 0.
    return Bytes(bytes.begin() + 1, bytes.end() - static_cast<std::ptrdiff_t>(n));
  };
  EXPECT_EQ(sizeBytes(253), (Bytes{253}));
  EXPECT_EQ(sizeBytes(254), (Bytes{254, 254, 0}));
  EXPECT_EQ(sizeBytes(65535), (Bytes{254, 255, 255}));
  EXPECT_EQ(sizeBytes(65536), (Bytes{255, 0, 0, 1, 0}));
}

TEST(NativeBridgeCodecTest, MalformedMessagesFailCleanly) {
  auto message = audioDataMessage();
  // Every proper prefix of the 65-byte message, down to the empty one, must fail.
  for (std::size_t length = 0; length < message.size(); ++length)
    EXPECT_THROW(NativeBridgeCodec::decode(std::span(message).first(length)), CodecError)
        << "cut at " << length;

  // 12, 1 repeated 50000 times nests one-item lists 50000 deep, which must also end in CodecError.
  Bytes deep(100000, 12);
  for (std::size_t i = 1; i < deep.size(); i += 2)
    deep[i] = 1;
  Bytes cases[] = {
      {12, 1, 0, 0},                                       // a trailing byte
      {99},                                                // unknown type
      {5, 1, '1'},                                         // a type the channel does not use
      {7, 255, 0xFF, 0xFF, 0xFF, 0xFF},                    // a text of 4 GiB in six bytes
      {12, 255, 0xFF, 0xFF, 0xFF, 0x7F},                   // a list claiming two billion items
      {11, 255, 0xFF, 0xFF, 0xFF, 0x1F, 0, 0},             // a huge float array
      {13, 3, 0, 0, 0},                                    // a map that ends early
      {128, 7, 1, 'x'},                                    // an event whose fields are not a list
      {128, 12, 4, 7, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0}, // four fields
      {128, 12, 5, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0},    // deviceId not a text
      {128, 12, 5, 7, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 7, 0, 0},          // data is a text
      {128, 12, 5, 7, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 12, 1, 7, 0, 0},   // a sample is a text
      {128, 12, 5, 7, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, // message is a number
      {128, 12, 5, 7, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}, // index a double
      deep,
  };
  for (const auto &bytes : cases)
    EXPECT_THROW(NativeBridgeCodec::decode(bytes), CodecError) << bytes.size();
}

TEST(NativeBridgeCodecTest, SamplesMayArriveAsTypedArraysOrNumbers) {
  // The event's fields in order are id, device type, event type, data and message, so only the
  // data varies here.
  auto withData = [](CodecValue data) {
    return CodecList{CodecValue(CodecList{CodecValue("d"), 0, 5, std::move(data), CodecValue()})};
  };
  auto decodeEvent = [](const CodecList &fields) {
    return NativeBridgeCodec::readEvent(*fields[0].as<CodecList>());
  };
  using Samples = std::vector<std::optional<double>>;
  EXPECT_EQ(decodeEvent(withData(Float32Array{{0.5f, -1.0f}})).data, (Samples{0.5, -1.0}));
  EXPECT_EQ(decodeEvent(withData(Float64Array{{0.125}})).data, (Samples{0.125}));
  // Integers in a list become doubles and nulls stay; null data gives an event with no data at
  // all.
  EXPECT_EQ(decodeEvent(withData(CodecList{std::int64_t{0}, CodecValue(), 0.5})).data,
            (Samples{0.0, std::nullopt, 0.5}));
  EXPECT_EQ(decodeEvent(withData(CodecValue())).data, std::nullopt);
}

TEST(NativeBridgeTest, RepliesToEveryOutcome) {
  int calls = 0;
  auto count = [&](const NativeAudioEvent &) { ++calls; };
  auto errorReply = [](const std::string &message) {
    // A list of three: the text "error", the message with a one-byte size, and a null, so it only
    // fits messages under 254 bytes.
    std::string bytes = "\x0c\x03\x07\x05"
                        "error\x07";
    bytes += static_cast<char>(message.size());
    bytes += message;
    bytes += '\0';
    return Bytes(bytes.begin(), bytes.end());
  };

  // An empty list and a list whose first item is null both get an error reply without calling the
  // handler.
  auto empty = NativeBridge::answer(Bytes{12, 0}, count);
  EXPECT_EQ(empty.reply, errorReply("the message holds no audio event"));
  auto absent = NativeBridge::answer(Bytes{12, 1, 0}, count);
  EXPECT_EQ(absent.reply, errorReply("the message holds no audio event"));

  // A message that is not a list, or whose first item is not an event, gets no reply at all.
  EXPECT_FALSE(NativeBridge::answer(Bytes{7, 1, 'x'}, count).reply) << "not a list";
  EXPECT_FALSE(NativeBridge::answer(Bytes{12, 1, 3, 1, 0, 0, 0}, count).reply)
      << "first item not an event";
  EXPECT_EQ(calls, 0);

  // A throwing handler becomes an error reply carrying what(), and the same text is reported as
  // the failure.
  auto failing = NativeBridge::answer(
      audioDataMessage(), [](const NativeAudioEvent &) { throw std::runtime_error("no room"); });
  EXPECT_EQ(failing.reply, errorReply("no room"));
  EXPECT_EQ(failing.failure, "no room");

  auto platform = NativeBridge::answer(audioDataMessage(), [](const NativeAudioEvent &) {
    throw PlatformError("busy", "the host is busy", std::int64_t{3});
  });
  // A PlatformError's three parts go into the reply as given: its code, its message and its
  // details, the integer 3 written with tag 3.
  EXPECT_EQ(platform.reply,
            (Bytes{12,  3,   7,   4,   'b', 'u', 's', 'y', 7,   16,  't', 'h', 'e', ' ', 'h', 'o',
                   's', 't', ' ', 'i', 's', ' ', 'b', 'u', 's', 'y', 3,   3,   0,   0,   0}));
}

TEST(NativeBridgeTest, SetUpInstallsTheHandlerThatFeedsTheEvents) {
  test::ManualLoopFixture fixture;
  MessageChannels channels;
  NativeBridge bridge(fixture.loop);
  // Before setUp nothing handles the channel, so send gives no reply.
  EXPECT_FALSE(channels.send(NativeBridge::channelName, audioDataMessage()));
  NativeBridge::setUp(bridge, channels);
  ASSERT_TRUE(channels.hasHandler("quorvex_ai_bridge.NativeBridge.onEvent"));

  std::vector<NativeAudioEvent> received;
  auto subscription = bridge.events().subscribe([&](const auto &e) { received.push_back(e); });
  EXPECT_EQ(channels.send(NativeBridge::channelName, audioDataMessage()), (Bytes{12, 0}));
  // Bytes that do not decode get no reply.
  EXPECT_FALSE(channels.send(NativeBridge::channelName, Bytes{1, 2, 3}));
  // The reply comes back at once, but events reach subscribers only when the loop runs its pending
  // work.
  EXPECT_TRUE(received.empty()) << "delivered later, on the loop";
  fixture.loop->runPending();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], audioDataEvent());

  // After cancel the channel still answers each message, though the event reaches no subscriber.
  subscription.cancel();
  EXPECT_EQ(channels.send(NativeBridge::channelName, audioDataMessage()), (Bytes{12, 0}))
      << "accepted and dropped with nobody listening";
  fixture.loop->runPending();
  EXPECT_EQ(received.size(), 1u);
}

} // namespace
} // namespace qv
