// The permission gate with a test audio service whose answers the test sets.

#include "app_test_support.h"
#include "support/captured_log.h"
#include "test_audio_service.h"
#include "views/permission/permission_page.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

class PermissionTest : public ::testing::Test {
protected:
  QApplication &app = test::widgetApp();

  // Short intervals, and a stand-in for the main screen (the real one
  // would start the server).
  PermissionPage::Options fast() {
    PermissionPage::Options options;
    options.state.recheckInterval = 40ms;
    options.state.loadingCycle = 200ms;
    options.mainScreen = [](AudioService &, QWidget *parent) { return new QWidget(parent); };
    return options;
  }
  template <class W> W *find(QWidget &root, const QString &name) {
    return root.findChild<W *>(name);
  }

  test::CapturedLog log;
  test::TestAudioService audio{log.logger()};
};

TEST_F(PermissionTest, TheIndicatorTurnsUntilTheFirstAnswer) {
  PermissionPage page(audio, fast());
  EXPECT_EQ(page.content(), "loading");
  EXPECT_TRUE(page.state().animating());
  ASSERT_TRUE(test::pumpFor([&] { return !page.state().loading(); }));
  EXPECT_FALSE(page.state().animating()) << "nothing turns once the list is shown";
  EXPECT_EQ(page.content(), "permissions");
}

TEST_F(PermissionTest, TheListShowsTheMixedStatesAndChecksEveryIntervalUntilBothAreGranted) {
  PermissionPage page(audio, fast());
  page.resize(500, 410);
  page.show();
  ASSERT_TRUE(test::pumpFor([&] { return !page.state().loading() && !page.state().checking(); }));
  ASSERT_EQ(page.content(), "permissions");

  auto *micGrant = find<QPushButton>(page, "Go to Grant");
  auto *systemGrant = find<QPushButton>(page, "Go to grant");
  ASSERT_TRUE(micGrant && systemGrant);
  EXPECT_TRUE(micGrant->isVisible()) << "the microphone is missing";
  EXPECT_FALSE(systemGrant->isVisible()) << "system audio is granted: a check mark instead";
  auto marks = page.findChildren<QLabel *>("granted");
  ASSERT_EQ(marks.size(), 2);
  EXPECT_FALSE(marks[0]->isVisible());
  EXPECT_TRUE(marks[1]->isVisible());
  ASSERT_TRUE(find<QPushButton>(page, "help"));

  micGrant->click();
  EXPECT_EQ(audio.requests, 1);

  int checks = audio.checks;
  ASSERT_TRUE(test::pumpFor([&] { return audio.checks >= checks + 3; }));
  EXPECT_EQ(page.content(), "permissions");

  audio.answer = {.systemGranted = true, .micGranted = true};
  ASSERT_TRUE(test::pumpFor([&] { return page.content() == "audio"; }));
  ASSERT_TRUE(page.audioPage());
  int settled = audio.checks;
  test::pumpMs(300);
  EXPECT_EQ(audio.checks, settled) << "no check once both are granted";
}

TEST_F(PermissionTest, NoCheckRunsAfterTearDown) {
  auto page = std::make_unique<PermissionPage>(audio, fast());
  ASSERT_TRUE(test::pumpFor([&] { return audio.checks >= 2; }));
  page.reset();
  int checks = audio.checks;
  test::pumpMs(300);
  EXPECT_EQ(audio.checks, checks);
}

TEST_F(PermissionTest, WithBothGrantedAtOnceTheMainScreenFollowsTheIndicator) {
  audio.answer = {.systemGranted = true, .micGranted = true};
  PermissionPage page(audio, fast());
  std::vector<QString> shown{page.content()};
  QObject::connect(&page.state(), &PermissionPageState::changed,
                   [&] { shown.push_back(page.content()); });
  ASSERT_TRUE(test::pumpFor([&] { return page.content() == "audio"; }));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "permissions"), 0) << "the list is never shown";
  EXPECT_EQ(audio.checks, 1);
}

} // namespace
} // namespace qv
