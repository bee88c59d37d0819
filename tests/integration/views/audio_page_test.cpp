// The main screen with its real controller and server, the private sound
// server's endpoints and a display (Xvfb): the service row in both states,
// the addresses and what copying and the QR code give, the toasts, the exit,
// the links, and that no text is cut off at the window's smallest width.
// Screenshots go to the build tree's test artefacts for a person to look at.

#include "components/audio_select.h"
#include "components/sound_meter.h"
#include "integration/app/app_test_support.h"
#include "integration/audio/sound_tools.h"
#include "integration/server/test_clients.h"
#include "qt/qt_loop.h"
#include "service/asset.h"
#include "service/audio/pulse_audio_service.h"
#include "service/settings_store.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "views/audio/address_area.h"
#include "views/audio/audio_page.h"
#include "views/audio/link_label.h"
#include "views/audio/qr_dialog.h"
#include "views/audio/toast.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;

// Creates the artefact folder on first use; QV_ARTEFACT_DIR is defined by the build.
fs::path artefact(const std::string &name) {
  fs::path folder = QV_ARTEFACT_DIR;
  fs::create_directories(folder);
  return folder / name;
}

// Only IPv4 addresses count; IPv6 addresses, loopback or not, never make this false.
bool onlyLoopback() {
  for (const auto &address : QNetworkInterface::allAddresses())
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
      return false;
  return true;
}

// The toast "Copy All" gives, which differs from the one a single chip gives.
const QString copiedTips =
    "Copied successfully, please return to the web page for connectivity testing";

// The application and Qt's loop exist before any member of a test.
struct WithApp {
  // Listed first among AudioPageTest's bases, so the application exists before the fixture's
  // QWidget and the other members are built.
  WithApp() { test::widgetApp(); }
};

class AudioPageTest : public WithApp, public ::testing::Test {
protected:
  // The real address discovery unless the test gives addresses.
  void open(std::optional<std::vector<DisplayIp>> ips = std::vector<DisplayIp>{{"192.168.1.20"},
                                                                               {"172.16.0.5"}}) {
    test::widgetApp();
    audio = std::make_unique<PulseAudioService>(CaptureTimings{}, &log.logger());
    auto options = test::controllerOptions(log.logger(), base);
    // With nullopt, localIps stays as controllerOptions set it, which is the real discovery.
    if (ips)
      options.localIps = [ips] { return readyTask(*ips); };
    settings.initialise(appData / "settings.json");
    options.assetPlace = AssetPlace{&settings, appData.path(), packageInfo(),
                                    appData / "quorvex-ai", &ResourceAssetBundle::shipped()};
    // Exit only increments a counter here, so the test process keeps running.
    options.exit = [this] { ++exits; };

    AudioPage::ViewOptions view;
    InstallationSettings installation;
    installation.vendorUrl = "https://vendor.example";
    installation.vendorNotice = "Vendor notice for the footer";
    view.settings = installation;
    view.openUrl = [this](const QUrl &url) { opened.push_back(url.toString().toStdString()); };
    // Reads fixResult when clicked, so a test can change the outcome between clicks.
    view.fixFirewall = [this] { return readyTask(fixResult); };
    view.logFolder = [this] { return logFolder.path(); };
    // Keeps the automatic update check from firing while a test runs.
    view.autoCheckDelay = 1h;

    // The window size that expectNothingCutOff checks the layout against.
    window.resize(500, 410);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new AudioPage(*audio, options, view, &window);
    layout->addWidget(page);
    // Records every toast text so tests can check the latest one.
    QObject::connect(&page->state(), &AudioPageState::toastShown,
                     [this](const QString &text) { toasts.push_back(text); });
    window.show();
  }

  void TearDown() override {
    // The page goes before the service and window members are destroyed; the pump lets deferred
    // deletions and shutdown events run.
    delete page;
    page = nullptr;
    test::pumpMs(50);
  }

  void waitRunning(bool running) {
    // Up to 60 s for the server to start or stop; processEvents then lets the widgets show the new
    // state.
    ASSERT_TRUE(test::pumpFor([&] { return page->state().isServerRunning() == running; }, 60000));
    QCoreApplication::processEvents();
  }
  template <class W = QWidget> W *child(const char *name) {
    auto *found = page->findChild<W *>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT, so a missing name is reported and nullptr returned.
    EXPECT_TRUE(found) << name;
    return found;
  }
  QString text(const char *name) { return child<QLabel>(name)->text(); }
  void click(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
  void clickLabel(QLabel *label) {
    // Clicks the centre, where the text of a short label is.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
  }
  // Valid only once a server exists; before the first start state().server() is null.
  int port() { return page->state().server()->port(); }

  void screenshot(const std::string &name) {
    test::pumpMs(200);
    window.grab().save(QString::fromStdString(artefact(name).string()));
  }

  // Every shown label and button has at least the width it needs.
  void expectNothingCutOff() {
    // Lets pending layout finish before sizes are read.
    test::pumpMs(100);
    auto *content = page->scrollArea()->widget();
    const int right = page->scrollArea()->viewport()->width();
    for (auto *widget : content->findChildren<QWidget *>()) {
      if (!widget->isVisibleTo(content))
        continue;
      auto *label = qobject_cast<QLabel *>(widget);
      auto *button = qobject_cast<QPushButton *>(widget);
      if (!label && !button)
        continue;
      const QString name = label ? label->text() : button->text();
      SCOPED_TRACE(name.toStdString());
      // A wrapping label passes when its height fits its text at its current width, for example 40
      // needed in a 40 high label.
      if (label && label->wordWrap()) {
        EXPECT_LE(label->heightForWidth(label->width()), label->height());
      } else if (!label || label->pixmap().isNull()) {
        EXPECT_LE(widget->sizeHint().width(), widget->width());
      }
      // The widget's right edge, mapped into the content, must not pass the viewport's right edge.
      EXPECT_LE(widget->mapTo(content, QPoint(widget->width(), 0)).x(), right);
    }
  }

  test::CapturedLog log;
  test::TempDir appData;
  test::TempDir logFolder;
  SettingsStore settings;
  // Eight consecutive free ports, starting at base, from which the controller options take their
  // ports.
  int base = test::findFreePorts(8);
  std::unique_ptr<PulseAudioService> audio;
  QWidget window;
  AudioPage *page = nullptr;
  std::vector<QString> toasts;
  std::vector<std::string> opened;
  bool fixResult = true;
  int exits = 0;
};

TEST_F(AudioPageTest, ServiceRowAddressesCopyAndQrCodeInBothStates) {
  open();
  waitRunning(true);
  EXPECT_EQ(text("serviceTitle"), "Service Enabled");
  EXPECT_EQ(text("serviceSubtitle"), "Port Number: " + QString::number(port()));
  EXPECT_EQ(child<QPushButton>("startStop")->text(), "Stop");
  // Every address gets the same port, joined with ';'.
  const QString both = QString("192.168.1.20:%1;172.16.0.5:%1").arg(port());
  EXPECT_EQ(page->getIpText(), both);
  EXPECT_EQ(page->addressArea()->chipTexts(), QStringList({QString("192.168.1.20:%1").arg(port()),
                                                           QString("172.16.0.5:%1").arg(port())}));
  // The version text reads "unknown" until the lookup fills it in.
  ASSERT_TRUE(test::pumpFor([&] { return text("versionText") != "unknown"; }));
  EXPECT_EQ(text("versionText").toStdString(), Version::fromPackageInfo(packageInfo()).toText());
  EXPECT_EQ(text("checkVersion"), "Check for updates");
  EXPECT_EQ(text("footer"), "Vendor notice for the footer");
  // Both selectors capture their default endpoint.
  ASSERT_TRUE(test::pumpFor(
      [&] { return page->inputSelect()->controller() && page->outputSelect()->controller(); }));
  EXPECT_EQ(page->inputSelect()->selected()->id, "test_mic");
  EXPECT_EQ(page->outputSelect()->selected()->id, "test_speaker");
  expectNothingCutOff();
  screenshot("main-screen-running.png");

  // A chip copies its own text.
  auto *chip = page->addressArea()->findChild<QPushButton *>("addressChip");
  ASSERT_TRUE(chip);
  QTest::mouseClick(chip, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString("192.168.1.20:%1").arg(port()));
  EXPECT_EQ(toasts.back(), "Text has been copied to the clipboard");

  // Kept before stopping so the copy made after stopping can be checked against it.
  const int lastPort = port();
  click("startStop");
  waitRunning(false);
  EXPECT_EQ(text("serviceTitle"), "Service Stopped");
  EXPECT_EQ(text("serviceSubtitle"), "Streaming audio data");
  EXPECT_EQ(child<QPushButton>("startStop")->text(), "Start");
  EXPECT_TRUE(page->addressArea()->stoppedLabel()->isVisible());
  EXPECT_EQ(page->addressArea()->stoppedLabel()->text(), "Service not started");
  EXPECT_TRUE(page->addressArea()->chipTexts().isEmpty());
  expectNothingCutOff();
  screenshot("main-screen-stopped.png");

  // "Copy All" and the QR code still give the addresses with the last port.
  click("copyAll");
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString("192.168.1.20:%1;172.16.0.5:%1").arg(lastPort));
  EXPECT_EQ(toasts.back(), copiedTips);

  click("qrCode");
  QrDialog *dialog = nullptr;
  ASSERT_TRUE(test::pumpFor([&] {
    dialog = page->findChild<QrDialog *>();
    return dialog && dialog->isVisible();
  }));
  EXPECT_EQ(dialog->codeText(), both);
  EXPECT_EQ(dialog->codeLabel()->size(), QSize(210, 210));
  EXPECT_EQ(dialog->findChild<QLabel *>("qrTitle")->text(), "QR code for connecting");
  test::pumpMs(300);
  auto code = artefact("qr-code.png");
  ASSERT_TRUE(dialog->codeLabel()->grab().save(QString::fromStdString(code.string())));
  // Grabs the whole screen, because the dialog is a window of its own and not part of the main
  // window.
  QApplication::primaryScreen()->grabWindow(0).save(
      QString::fromStdString(artefact("main-screen-qr-dialog.png").string()));
  // zbarimg must decode the saved code back to exactly the address text.
  EXPECT_EQ(test::commandOutput("zbarimg --raw -q '" + code.string() + "'"), both.toStdString());

  QTest::mouseClick(dialog->findChild<QPushButton *>("qrClose"), Qt::LeftButton);
  // Closing the dialog must delete it, not just hide it.
  EXPECT_TRUE(test::pumpFor([&] { return !page->findChild<QrDialog *>(); }));

  click("startStop");
  waitRunning(true);
  EXPECT_EQ(child<QPushButton>("startStop")->text(), "Stop");
}

// Before any server exists no port is known: "Copy All" copies nothing and
// says so, and the QR dialog has no code.
TEST_F(AudioPageTest, BeforeTheFirstStartNothingIsCopied) {
  open();
  ASSERT_FALSE(page->state().server());
  // Known clipboard content shows that Copy All leaves it untouched.
  QGuiApplication::clipboard()->setText("earlier");
  page->state().showToast("ready?"); // not ready yet: nothing shown
  page->copyAll();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
  EXPECT_EQ(page->getIpText(), "");
  QrDialog dialog([this] { return page->getIpText(); });
  dialog.show();
  EXPECT_EQ(dialog.codeLabel()->text(), "Service not started");
  EXPECT_TRUE(dialog.codeLabel()->pixmap().isNull());
  // Waits for the first start so the test does not end while the server is still coming up.
  waitRunning(true);
}

TEST_F(AudioPageTest, WithoutAUsableAddressTheAreaShowsHowToFixIt) {
  // With a usable address present, the test reruns only itself in a new network namespace, where
  // only loopback exists, and passes if that run succeeds.
  if (!onlyLoopback()) {
    // Run this very test again in a private network namespace (loopback only).
    const auto self = fs::read_symlink("/proc/self/exe").string();
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A filter naming just this suite and test.
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    EXPECT_NO_THROW(
        test::commandOutput("unshare -n '" + self + "' --gtest_filter=" + filter + " >&2"));
    return;
  }
  open(std::nullopt); // the real discovery
  waitRunning(true);
  // Real discovery in the namespace finds no address.
  EXPECT_TRUE(page->state().ips().empty());
  auto *area = page->addressArea();
  EXPECT_TRUE(area->noAddressLabel()->isVisible());
  EXPECT_EQ(area->noAddressLabel()->text(),
            "No valid address detected. For use within company or school network, please refer "
            "to the tutorial below.");
  EXPECT_TRUE(area->fixLink()->isVisible());
  EXPECT_EQ(area->fixLink()->text(), "How to fix this");
  EXPECT_TRUE(area->fixLink()->font().underline());
  clickLabel(area->fixLink());
  EXPECT_THAT(opened, ElementsAre("https://vendor.example/docs/app#net"));
  expectNothingCutOff();
  screenshot("main-screen-no-address.png");
}

TEST_F(AudioPageTest, TwoToastsInARowLeaveOnlyTheSecond) {
  open();
  waitRunning(true);
  ASSERT_TRUE(page->state().ready());
  log.clear();
  // Two toasts in a row: the first must be replaced without an error in the log.
  page->state().showToast("first");
  page->state().showToast("second");
  test::pumpMs(300);
  std::vector<QString> visible;
  for (auto *toast : page->findChildren<Toast *>())
    if (toast->isVisible())
      visible.push_back(toast->text());
  EXPECT_THAT(visible, ElementsAre("second"));
  for (const auto &line : log.lines())
    EXPECT_NE(line.level, 'E') << line;
}

TEST_F(AudioPageTest, ButtonsAndLinksDoWhatTheySay) {
  open();
  waitRunning(true);
  struct Case {
    const char *button;
    std::string url;
  };
  for (const Case &c :
       {Case{"docs", "https://vendor.example/docs/app"}, Case{"home", "https://vendor.example"}}) {
    opened.clear();
    click(c.button);
    EXPECT_THAT(opened, ElementsAre(c.url)) << c.button;
  }

  opened.clear();
  clickLabel(child<QLabel>("viewLogs"));
  // Clicking viewLogs opens the log folder as a file URL and logs that it did.
  EXPECT_THAT(opened,
              ElementsAre(QUrl::fromLocalFile(QString::fromStdString(logFolder.path().string()))
                              .toString()
                              .toStdString()));
  EXPECT_THAT(log.lines(), Contains(test::LogLine{'I', "open log folder: " +
                                                           logFolder.path().generic_string()}));

  // Both outcomes of the repair give their own toast.
  for (bool result : {true, false}) {
    fixResult = result;
    click("fix");
    ASSERT_TRUE(
        test::pumpFor([&] { return !toasts.empty() && toasts.back().startsWith("Firewall"); }));
    EXPECT_EQ(toasts.back(), result ? "Firewall repair successful, please try reconnecting"
                                    : "Firewall repair failed, please try manual repair");
    toasts.clear();
  }

  click("exit");
  EXPECT_EQ(exits, 1);
}

// The child of the death test: a page whose first start is under way, then
// "Exit" pressed at once.
void exitDuringStart(int base, const fs::path &appData) {
  // The death test's child builds its own application, store and page, with none of the fixture's
  // members.
  test::widgetApp();
  SettingsStore store;
  store.initialise(appData / "settings.json");
  PulseAudioService service;
  AudioPageState::Options options;
  options.useProcessTray = false;
  // Fixed ports taken from base, the first of the fixture's free run.
  options.server.router.port = base;
  options.server.router.securePort = base + 1;
  options.assetPlace = AssetPlace{&store, appData, packageInfo(), appData / "quorvex-ai",
                                  &ResourceAssetBundle::shipped()};
  AudioPage::ViewOptions view;
  view.settings = InstallationSettings{};
  AudioPage exitPage(service, options, view);
  exitPage.show();
  // A second start queued behind the first, so Exit comes while a start is still under way.
  exitPage.state().startServer(); // a second start, queued behind the first
  QTest::mouseClick(exitPage.findChild<QPushButton *>("exit"), Qt::LeftButton);
  // If the click does not end the process, exit code 3 makes the expectation fail instead of
  // returning into the test.
  std::_Exit(3); // not reached
}

// "Exit" ends the real process with code 0 while a start is under way.
TEST_F(AudioPageTest, ExitEndsTheProcessWithCodeZeroDuringAStart) {
  // The threadsafe style runs the test in a new process running this binary rather than a fork,
  // which matters here because this process already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitDuringStart(base, appData.path()), ::testing::ExitedWithCode(0), "");
}

// The service row redraws when the service starts or stops, not while audio
// flows and the meters move.
TEST_F(AudioPageTest, OnlyTheMetersRedrawWhileAudioFlows) {
  open();
  waitRunning(true);
  ASSERT_TRUE(test::pumpFor(
      [&] { return page->inputSelect()->controller() && page->outputSelect()->controller(); }));
  // Lets start-up painting finish before the counters are installed.
  test::pumpMs(300);
  struct PaintCounter : QObject {
    int paints = 0;
    // Counts paint events without consuming them, so the widgets still draw.
    bool eventFilter(QObject *, QEvent *event) override {
      paints += event->type() == QEvent::Paint;
      return false;
    }
  } title, meter;
  child<QLabel>("serviceTitle")->installEventFilter(&title);
  auto *levelMeter = page->outputSelect()->meter();
  levelMeter->installEventFilter(&meter);
  int moves = 0;
  QObject::connect(page->outputSelect(), &AudioSelect::levelChanged, [&] { ++moves; });
  test::TempDir sounds;
  auto tone = test::makeTone(sounds.path(), 440, 1.0, 0.5);
  // Plays the tone to the test_speaker sink, the endpoint the output selector is expected to have
  // selected.
  test::ChildProcess player({"paplay", "-d", "test_speaker", tone.string()});
  ASSERT_TRUE(test::pumpFor([&] { return player.finished(); }));
  EXPECT_GT(moves, 5);
  EXPECT_GT(meter.paints, 0);
  // At most one meter paint per level change; the title must not repaint at all.
  EXPECT_LE(meter.paints, moves);
  EXPECT_EQ(title.paints, 0);
}

} // namespace
} // namespace qv
