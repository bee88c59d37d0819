// The device selectors on the window under Xvfb, with the Linux audio service
// against the private PulseAudio server that scripts/test.sh starts: sinks
// "test_speaker" (default) and "test_micfeed", virtual microphone "test_mic".

#include "components/audio_select.h"
#include "components/sound_meter.h"
#include "integration/audio/sound_tools.h"
#include "qt/qt_loop.h"
#include "service/audio/pulse_audio_service.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"
#include "support/temp_dir.h"
#include "support/widget_app.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace qv {
namespace {

using namespace std::chrono_literals;

const std::string speaker = "test_speaker";
const std::string micFeed = "test_micfeed";
const std::string mic = "test_mic";

// The loopback captures of both sinks are offered for output, the virtual
// microphone for input.
// The application and Qt's loop as the main thread's loop, before the
// service that takes the loop for its feed.
struct WithWidgetApp {
  WithWidgetApp() {
    test::widgetApp(false);
    static auto loop = QtLoop::installOnMainThread();
  }
};

struct AudioSelectTest : WithWidgetApp, ::testing::Test {

  test::TempDir folder;
  test::CapturedLog log;
  PulseAudioService service{CaptureTimings{}, &log.logger()};
  std::map<std::string, int> blocks; // of the service's feed, by endpoint id
  Subscription counting = service.events.subscribe([this](const AudioStreamEvent &event) {
    if (auto *block = std::get_if<AudioStreamDataEvent>(&event))
      ++blocks[block->device.id];
  });

  void SetUp() override {
    ASSERT_NO_THROW(test::commandOutput("pactl info >/dev/null"))
        << "no sound server: run the tests through scripts/test.sh";
  }

  // A selector shown on the screen, waiting until its first listing arrived.
  std::unique_ptr<AudioSelect> shown(AudioDeviceType type) {
    auto select = std::make_unique<AudioSelect>(service, type, nullptr, &log.logger());
    bool listed = false;
    auto connection =
        QObject::connect(select.get(), &AudioSelect::devicesRefreshed, [&] { listed = true; });
    select->show();
    EXPECT_TRUE(test::pumpUntil([&] { return listed; }));
    QObject::disconnect(connection);
    return select;
  }

  // Waits until the selector captures `id` and a block of it reached the meter.
  void expectCapturing(AudioSelect &select, const std::string &id) {
    ASSERT_TRUE(test::pumpUntil([&] {
      auto &handle = select.controller();
      return handle && handle->isRunning && select.selected() && select.selected()->id == id;
    })) << "no capture of "
        << id;
    const int before = blocks[id];
    EXPECT_TRUE(test::pumpUntil([&] { return blocks[id] > before; })) << "no block from " << id;
  }

  // Chooses the entry as a user does: open the list, move to it, press Enter.
  void choose(AudioSelect &select, const std::string &id) {
    auto *combo = select.comboBox();
    combo->showPopup();
    const int index = combo->findData(QString::fromStdString(id));
    ASSERT_GE(index, 0) << id << " is not listed";
    combo->view()->setCurrentIndex(combo->model()->index(index, 0));
    QTest::keyClick(combo->view(), Qt::Key_Return);
  }
};

TEST_F(AudioSelectTest, EachSelectorStartsOnTheDefaultEndpointOfItsKind) {
  auto input = shown(AudioDeviceType::input);
  auto output = shown(AudioDeviceType::output);
  expectCapturing(*input, mic);
  expectCapturing(*output, speaker);

  EXPECT_FALSE(output->showsEmptyRow());
  EXPECT_EQ(output->comboBox()->currentData().toString().toStdString(), speaker);
  EXPECT_EQ(output->comboBox()->count(), static_cast<int>(output->devices().size()));
  EXPECT_GE(output->comboBox()->findData(QString::fromStdString(micFeed)), 0);
  EXPECT_EQ(input->comboBox()->currentText(), QStringLiteral("Test_Mic"));
  // Both captures run in the one service.
  EXPECT_EQ(service.controllers.size(), 2u);
}

TEST_F(AudioSelectTest, OpeningTheListListsAgainWithoutRestartingTheCapture) {
  auto output = shown(AudioDeviceType::output);
  expectCapturing(*output, speaker);
  const auto handle = output->controller();
  const auto listedBefore = output->devices();

  bool listed = false;
  QObject::connect(output.get(), &AudioSelect::devicesRefreshed, [&] { listed = true; });
  output->comboBox()->showPopup();
  ASSERT_TRUE(test::pumpUntil([&] { return listed; }));
  output->comboBox()->hidePopup();

  EXPECT_NE(output->devices().front(), listedBefore.front()) << "a fresh listing";
  EXPECT_EQ(output->controller(), handle);
  EXPECT_TRUE(handle->isRunning);
  EXPECT_EQ(output->selected()->id, speaker);
  EXPECT_EQ(output->comboBox()->currentData().toString().toStdString(), speaker);
  const int before = blocks[speaker];
  EXPECT_TRUE(test::pumpUntil([&] { return blocks[speaker] > before; }));
  EXPECT_EQ(service.controllers.size(), 1u);
}

TEST_F(AudioSelectTest, ChoosingAnotherEndpointStopsTheFirstAndTheMeterFollowsOnlyTheNew) {
  auto output = shown(AudioDeviceType::output);
  expectCapturing(*output, speaker);
  const auto first = output->controller();

  choose(*output, micFeed);
  expectCapturing(*output, micFeed);
  // The stop grace is a second; the guard only keeps a broken test from hanging.
  ASSERT_TRUE(test::pumpUntil([&] { return !first->isRunning; }, 3000));
  const int speakerBlocks = blocks[speaker];

  // A loud tone on the first endpoint no longer moves the meter: the new
  // endpoint is silent.
  auto tone = test::makeTone(folder.path(), 440, 1.0, 0.5);
  std::vector<double> levels;
  auto recording = QObject::connect(output.get(), &AudioSelect::levelChanged,
                                    [&](double level) { levels.push_back(level); });
  {
    test::ChildProcess player({"paplay", "-d", speaker, tone.string()});
    ASSERT_TRUE(test::pumpUntil([&] { return player.finished(); }));
  }
  EXPECT_EQ(blocks[speaker], speakerBlocks) << "the first capture has ended";
  ASSERT_FALSE(levels.empty());
  EXPECT_TRUE(std::all_of(levels.begin(), levels.end(), [](double l) { return l == 0.0; }))
      << "a silent endpoint shows level 0";

  // The same tone on the new endpoint moves it.
  levels.clear();
  {
    test::ChildProcess player({"paplay", "-d", micFeed, tone.string()});
    ASSERT_TRUE(test::pumpUntil([&] { return player.finished(); }));
  }
  QObject::disconnect(recording);
  EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 80.0);
}

// A sine of amplitude 0.5 has RMS 0.5 / sqrt(2): level 100 + 20 log10 of it.
TEST_F(AudioSelectTest, AToneOfKnownLoudnessGivesItsLevelAndBarHeight) {
  auto input = shown(AudioDeviceType::input);
  expectCapturing(*input, mic);
  const double rms = 0.5 / std::sqrt(2.0);
  const double expected = 100.0 + 20.0 * std::log10(rms);

  auto tone = test::makeTone(folder.path(), 440, 2.0, 0.5);
  std::vector<double> levels;
  QObject::connect(input.get(), &AudioSelect::levelChanged,
                   [&](double level) { levels.push_back(level); });
  test::ChildProcess player({"paplay", "-d", micFeed, tone.string()});
  // Blocks wholly inside the tone; the first and last are partly silent.
  ASSERT_TRUE(test::pumpUntil([&] {
    return std::count_if(levels.begin(), levels.end(),
                         [&](double l) { return std::abs(l - expected) < 0.5; }) >= 10;
  })) << "levels near "
      << expected << " not seen";
  std::vector<double> loud;
  std::copy_if(levels.begin(), levels.end(), std::back_inserter(loud),
               [](double l) { return l > 50.0; });
  std::sort(loud.begin(), loud.end());
  const double median = loud[loud.size() / 2];
  EXPECT_NEAR(median, expected, 0.5);

  // The meter shows the last level with the matching bar.
  auto *meter = input->meter();
  EXPECT_EQ(meter->value(), input->level());
  EXPECT_DOUBLE_EQ(meter->barRect().height(), input->level() / 100.0 * 30.0);
  ASSERT_TRUE(test::pumpUntil([&] { return player.finished(); }));
}

// Reloads the test endpoints however the test ends.
struct EndpointsUnloaded {
  EndpointsUnloaded() { unload(); }
  ~EndpointsUnloaded() {
    if (!loaded)
      load();
  }
  static void unload() {
    test::commandOutput("pactl unload-module module-remap-source");
    test::commandOutput("pactl unload-module module-null-sink");
  }
  void load() {
    test::commandOutput("pactl load-module module-null-sink sink_name=test_speaker "
                        "sink_properties=device.description=Test_Speaker >/dev/null");
    test::commandOutput("pactl load-module module-null-sink sink_name=test_micfeed "
                        "sink_properties=device.description=Test_Mic_Feed >/dev/null");
    test::commandOutput("pactl load-module module-remap-source master=test_micfeed.monitor "
                        "source_name=test_mic source_properties=device.description=Test_Mic "
                        ">/dev/null");
    test::commandOutput("pactl set-default-sink test_speaker");
    test::commandOutput("pactl set-default-source test_mic");
    loaded = true;
  }
  bool loaded = false;
};

TEST_F(AudioSelectTest, WithoutEndpointsTheEmptyRowOffersRefreshAndAnEmptyListingKeepsTheList) {
  auto keeps = shown(AudioDeviceType::input);
  expectCapturing(*keeps, mic);

  EndpointsUnloaded unloaded;
  auto input = shown(AudioDeviceType::input);
  auto output = shown(AudioDeviceType::output);
  for (auto *select : {input.get(), output.get()}) {
    EXPECT_TRUE(select->showsEmptyRow());
    EXPECT_TRUE(select->emptyLabel()->isVisible());
    EXPECT_EQ(select->emptyLabel()->text(), QStringLiteral("No audio device found"));
    EXPECT_EQ(select->refreshButton()->text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(select->refreshButton()->isVisible());
  }
  EXPECT_EQ(input->controller(), nullptr);

  // "Refresh" with nothing to list: the row stays.
  bool listed = false;
  QObject::connect(input.get(), &AudioSelect::devicesRefreshed, [&] { listed = true; });
  QTest::mouseClick(input->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(test::pumpUntil([&] { return listed; }));
  EXPECT_TRUE(input->showsEmptyRow());

  // A selector that had a list keeps it and its choice when a listing is empty.
  bool relisted = false;
  QObject::connect(keeps.get(), &AudioSelect::devicesRefreshed, [&] { relisted = true; });
  keeps->comboBox()->showPopup();
  ASSERT_TRUE(test::pumpUntil([&] { return relisted; }));
  keeps->comboBox()->hidePopup();
  EXPECT_FALSE(keeps->showsEmptyRow());
  EXPECT_EQ(keeps->selected()->id, mic);
  EXPECT_EQ(keeps->comboBox()->currentText(), QStringLiteral("Test_Mic"));

  // The microphone is back: "Refresh" lists it and starts its capture.
  unloaded.load();
  listed = false;
  QTest::mouseClick(input->refreshButton(), Qt::LeftButton);
  ASSERT_TRUE(test::pumpUntil([&] { return listed; }));
  EXPECT_FALSE(input->showsEmptyRow());
  expectCapturing(*input, mic);
}

// One subscription per selector: after A, B and A again, each block of A
// moves the meter once.
TEST_F(AudioSelectTest, AfterChoosingABAndAAgainOneBlockOfAMovesTheMeterOnce) {
  auto output = shown(AudioDeviceType::output);
  expectCapturing(*output, speaker);
  choose(*output, micFeed);
  choose(*output, speaker);
  expectCapturing(*output, speaker);
  EXPECT_EQ(output->selected()->id, speaker);

  int moves = 0;
  QObject::connect(output.get(), &AudioSelect::levelChanged, [&] { ++moves; });
  const int before = blocks[speaker];
  ASSERT_TRUE(test::pumpUntil([&] { return blocks[speaker] >= before + 10; }));
  EXPECT_EQ(moves, blocks[speaker] - before);
  EXPECT_TRUE(test::pumpUntil([&] { return service.controllers.size() == 1u; }))
      << "only A's capture is left";
}

} // namespace
} // namespace qv
