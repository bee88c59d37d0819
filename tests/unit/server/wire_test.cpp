/*
 * Checks the wire types: each event's toJson builds a Boost.JSON object that JsonWriter::write
 * turns into text, and toJsonText writes the same text without that object. In every expected text
 * here object keys come out in alphabetical order and an event's type is null. Further tests cover
 * the enum tables mapping values to wire strings, generated event ids, and fromJson, which
 * validates a command object and throws CommandParseError.
 */
#include "service/server/json_writer.h"
#include "service/server/wire.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <set>

namespace qv {
namespace {

// Serialises through JsonWriter, the path the expected texts are written against.
std::string written(const boost::json::object &object) {
  return JsonWriter::write(object);
}

TEST(WireTest, KeyEventEnvelopeInOrderWithNullType) {
  // Built without an id, the event draws one from makeEventId, hence the 21-character check.
  KeydownEvent event(KeydownEventPayload{KeyEventType::PRIMARY});
  auto text = written(event.toJson());
  ASSERT_EQ(event.id.size(), 21u);
  EXPECT_EQ(
      text,
      R"({"id":")" + event.id +
          R"(","payload":{"keyEventType":"primary"},"type":null,"wsEventType":"keydown-event"})");
}

TEST(WireTest, EveryEventKindWritesItsPayload) {
  struct Case {
    boost::json::object json;
    std::string expected;
  } cases[] = {
      {ClipboardImageEvent("i", {"data:image/jpeg;base64,AAAA"}).toJson(),
       R"({"id":"i","payload":{"base64":"data:image/jpeg;base64,AAAA"},"type":null,"wsEventType":"clipboard-image-event"})"},
      {ClipboardTextEvent("t", {"copied \"text\""}).toJson(),
       R"({"id":"t","payload":{"text":"copied \"text\""},"type":null,"wsEventType":"clipboard-text-event"})"},
      {AudioStreamErrorEvent("e", {"device lost"}).toJson(),
       R"({"id":"e","payload":{"message":"device lost"},"type":null,"wsEventType":"server-error-event"})"},
      {KeydownEvent("k", {KeyEventType::DOWN}).toJson(),
       R"({"id":"k","payload":{"keyEventType":"down"},"type":null,"wsEventType":"keydown-event"})"},
      {AudioDataEvent("a", {AudioType::SYSTEM, {0.0f, 0.5f}}).toJson(),
       R"({"id":"a","payload":{"audioType":"system","data":[0.0,0.5]},"type":null,"wsEventType":"audio-data-event"})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(written(c.json), c.expected);
}

TEST(WireTest, AudioBlockOf1024SamplesWidenedExactly) {
  std::vector<float> block(1024, 0.0f);
  block[1] = 0.5f;
  // 2^-20 and 0.1f widen to doubles written with the digits that read back to the same double:
  // 9.5367431640625e-7 is exact, and 0.1f is really 0.10000000149011612.
  block[2] = std::ldexp(1.0f, -20);
  block[3] = 0.1f;
  AudioDataEvent event({AudioType::MIC, block});
  auto text = written(event.toJson());
  auto parsed = boost::json::parse(text).as_object();
  const auto &data = parsed["payload"].as_object()["data"].as_array();
  EXPECT_EQ(data.size(), 1024u);
  EXPECT_NE(
      text.find(R"("audioType":"mic","data":[0.0,0.5,9.5367431640625e-7,0.10000000149011612,0.0,)"),
      std::string::npos);
}

TEST(WireTest, EventWithNonFiniteSampleCannotBeWritten) {
  AudioDataEvent event({AudioType::MIC, {0.5f, std::nanf("")}});
  // A NaN sample makes both writing paths throw JsonWriteError instead of producing text.
  EXPECT_THROW(written(event.toJson()), JsonWriteError);
  EXPECT_THROW(event.toJsonText(), JsonWriteError);
}

TEST(WireTest, EventTextWrittenDirectlyIsTheTextOfItsJsonValue) {
  std::vector<float> block(1024);
  // A fixed seed gives the same samples on every run.
  std::mt19937 random(5);
  std::normal_distribution<float> sample(0.0f, 0.3f);
  for (auto &s : block)
    s = sample(random);
  // Negative zero, the smallest denormal, 1e-6 and -1 probe how the two writers format numbers;
  // the awkward text adds a quote, a tab, a NUL and a malformed byte for their string escaping.
  block[0] = -0.0f;
  block[1] = std::numeric_limits<float>::denorm_min();
  block[2] = 1e-6f;
  block[3] = -1.0f;
  const std::string awkward =
      "quote \" tab \t nul " + std::string(1, '\0') + " bad \xff caf\xc3\xa9";
  auto check = [](const auto &event) { EXPECT_EQ(event.toJsonText(), written(event.toJson())); };
  check(AudioDataEvent({AudioType::MIC, block}));
  check(AudioDataEvent("a\"", {AudioType::SYSTEM, {}}));
  check(ClipboardImageEvent({"data:image/jpeg;base64,AAAA"}));
  check(ClipboardTextEvent("t", {awkward}));
  check(KeydownEvent({KeyEventType::SECONDARY}));
  check(AudioStreamErrorEvent("e", {awkward}));
}

TEST(WireTest, BodiesOfTheDataRoutes) {
  EXPECT_EQ(written(GetHealthOutput{}.toJson()), R"({"ok":true})");
  // Only deviceInfo is set; audioConfig comes out as 50 ms at 16000, both written as reals.
  GetConfigOutput config;
  config.deviceInfo = DeviceInfo{"45", "abc", "desk <Debian>", Platform::WINDOWS, "1.2.3"};
  EXPECT_EQ(
      written(config.toJson()),
      R"({"audioConfig":{"bufferDurationMs":50.0,"sampleRate":16000.0},)"
      R"("deviceInfo":{"build":"45","id":"abc","name":"desk <Debian>","platform":"windows","version":"1.2.3"}})");
}

TEST(WireTest, EnumValuesBothWays) {
  // Seven wire strings, each mapping back to the value read from it; lookups are case-sensitive,
  // and an absent value becomes JSON null.
  EXPECT_EQ(wsEventTypeValues().map().size(), 7u);
  for (const auto &[text, value] : wsEventTypeValues().map())
    EXPECT_EQ(wsEventTypeValues().string(value), text);
  EXPECT_EQ(wsEventTypeValues().value("keydown-event"), WsEventType::KEYDOWN_EVENT);
  EXPECT_EQ(wsEventTypeValues().value("KEYDOWN-EVENT"), std::nullopt);
  EXPECT_EQ(audioTypeValues().value("system"), AudioType::SYSTEM);
  EXPECT_EQ(keyEventTypeValues().string(KeyEventType::SECONDARY), "secondary");
  EXPECT_EQ(platformValues().string(Platform::MACOS), "macos");
  EXPECT_TRUE(keyEventTypeValues().toJson(std::nullopt).is_null());
  EXPECT_EQ(keyEventTypeValues().toJson(KeyEventType::UP), "up");
}

TEST(WireTest, EventIdsAre21CharactersOfTheAlphabet) {
  std::regex shape("[A-Za-z0-9_-]{21}");
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 2000; ++i) {
    auto id = makeEventId();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
    characters.insert(id.begin(), id.end());
  }
  EXPECT_EQ(seen.size(), 2000u);
  // 2000 ids of 21 characters are 42000 draws, enough that every one of the 64 characters turns
  // up.
  EXPECT_EQ(characters.size(), 64u) << "every character of the alphabet appears";
}

TEST(WireTest, CommandParsing) {
  struct Case {
    const char *json;
    bool copyText; // which fromJson to try
    bool accepted;
  } cases[] = {
      {R"({"id":"1","payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})",
       true, true},
      {R"({"id":"2","payload":"x","type":"client-screenshot-command","wsEventType":"keydown-event","extra":1})",
       false, true},
      {R"({"id":"3","type":"client-screenshot-command","wsEventType":"client-screenshot-command"})",
       false, false},
      {R"({"id":"4","payload":{},"type":"client-screenshot-command","wsEventType":"client-screenshot-command"})",
       false, false},
      {R"({"id":5,"payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})",
       true, false},
      {R"({"id":"6","payload":"","type":"client-copy-text-command"})", true, false},
      {R"({"id":"7","payload":"","type":"client-screenshot-command","wsEventType":"client-copy-text-command"})",
       true, false},
      {R"({"id":"8","payload":"","type":"client-copy-text-command","wsEventType":"nope"})", true,
       false},
      {R"({"payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})",
       true, false},
  };
  // fromJson needs a string id, a string payload, a type naming the parser's own command and a
  // known wsEventType, which need not match the type; extra keys are ignored.
  for (const auto &c : cases) {
    auto object = boost::json::parse(c.json).as_object();
    auto parse = [&] {
      if (c.copyText)
        ClientCopyTextCommand::fromJson(object);
      else
        ClientScreenShotCommand::fromJson(object);
    };
    if (c.accepted)
      EXPECT_NO_THROW(parse()) << c.json;
    else
      EXPECT_THROW(parse(), CommandParseError) << c.json;
  }
  // The second case is parsed again to show that wsEventType is kept as given, keydown-event here.
  auto command = ClientScreenShotCommand::fromJson(boost::json::parse(cases[1].json).as_object());
  EXPECT_EQ(command.id, "2");
  EXPECT_EQ(command.payload, "x");
  EXPECT_EQ(command.wsEventType, WsEventType::KEYDOWN_EVENT);
}

TEST(WireTest, FromJsonChecksInOrder) {
  // Both "id" and "payload" are wrong: the id check fails first.
  auto object = boost::json::parse(R"({"id":1,"payload":2})").as_object();
  // The message quotes the name of the field that failed, which shows which check ran first.
  try {
    ClientCopyTextCommand::fromJson(object);
    FAIL();
  } catch (const CommandParseError &e) {
    EXPECT_NE(std::string(e.what()).find("\"id\""), std::string::npos) << e.what();
  }
}

} // namespace
} // namespace qv
