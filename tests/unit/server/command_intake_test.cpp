#include "service/logger.h"
#include "service/server/command_intake.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

std::string copyText(const std::string &id) {
  return R"({"id":")" + id +
         R"(","payload":"","type":"client-copy-text-command","wsEventType":"client-copy-text-command"})";
}

TEST(CommandIntakeTest, ParsesCommandsAndDropsRepeats) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  auto first = intake.onCommandEvent(copyText("a"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<ClientCopyTextCommand>(*first));
  EXPECT_FALSE(intake.onCommandEvent(copyText("a")));
  EXPECT_TRUE(log.contains("duplicate event: " + copyText("a")));

  auto shot = intake.onCommandEvent(
      R"({"id":"s","payload":"","type":"client-screenshot-command","wsEventType":"keydown-event"})");
  ASSERT_TRUE(shot);
  EXPECT_EQ(std::get<ClientScreenShotCommand>(*shot).id, "s");
}

TEST(CommandIntakeTest, RemembersTheLast1000Ids) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  ASSERT_TRUE(intake.onCommandEvent(copyText("X")));
  for (int i = 0; i < 999; ++i)
    ASSERT_TRUE(intake.onCommandEvent(copyText(std::to_string(i))));
  EXPECT_FALSE(intake.onCommandEvent(copyText("X"))) << "after 999 further ids";
  // The duplicate was not added again; one more distinct id pushes X out.
  ASSERT_TRUE(intake.onCommandEvent(copyText("999")));
  EXPECT_TRUE(intake.onCommandEvent(copyText("X"))) << "after 1000 further ids";
}

TEST(CommandIntakeTest, OtherKindsAreRememberedSilently) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  std::string key =
      R"({"id":"k","payload":"","type":"keydown-event","wsEventType":"keydown-event"})";
  EXPECT_FALSE(intake.onCommandEvent(key));
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(intake.onCommandEvent(copyText("k")));
  EXPECT_TRUE(log.contains("duplicate event: " + copyText("k")));
}

TEST(CommandIntakeTest, IdLessCommandsGiveOneParseErrorThenADuplicate) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  std::string text =
      R"({"payload":"","type":"client-screenshot-command","wsEventType":"client-screenshot-command"})";
  EXPECT_FALSE(intake.onCommandEvent(text));
  EXPECT_TRUE(log.contains("failed to parse command from client: " + text + ", "));
  EXPECT_FALSE(intake.onCommandEvent(text));
  EXPECT_TRUE(log.contains("duplicate event: " + text));
  EXPECT_EQ(log.count("failed to parse command"), 1u);
}

// A client's text reaches the log cut to its first 1000 characters, with its
// length, and with control characters escaped.
TEST(CommandIntakeTest, LogLinesShowAClientTextCutAndEscaped) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  std::string big = "{\"id\":\"" + std::string(5000, 'z') + "\"";
  EXPECT_FALSE(intake.onCommandEvent(big));
  EXPECT_TRUE(log.contains("failed to parse command from client: {\"id\":\"" +
                           std::string(993, 'z') + "... (5008 bytes in all), "));
  std::string forged = "{\"id\":\"x\"}\n2026-01-01 [E] forged";
  EXPECT_FALSE(intake.onCommandEvent(forged));
  EXPECT_TRUE(log.contains("{\"id\":\"x\"}\\n2026-01-01 [E] forged"));
  EXPECT_FALSE(log.contains("\n2026-01-01 [E] forged"));
  EXPECT_LT(log.text().size(), 3000u);
}

TEST(CommandIntakeTest, BadTextsAreLoggedAndTheIntakeCarriesOn) {
  test::LogCapture log;
  CommandIntake intake(threadLogger());
  for (std::string bad : {"not json", "[1,2]", "\"text\"", "{\"id\":", ""}) {
    EXPECT_FALSE(intake.onCommandEvent(bad));
    EXPECT_TRUE(log.contains("failed to parse command from client: " + bad + ", ")) << bad;
  }
  EXPECT_TRUE(intake.onCommandEvent(copyText("after")));
}

} // namespace
} // namespace qv
