/*
 * Tests the widget that shows CheckVersion's state, against a local HTTP server. It checks each
 * state's text, colour, underline and pointing cursor, what a click does in each state, and the
 * return to the check state after a failed request. URLs are collected instead of opened, and the
 * view receives synthetic mouse events.
 */
#include "components/check_version.h"
#include "service/updater.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"
#include "support/widget_app.h"

#include <QMouseEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Base classes are built before members, so listing this base first creates the widget application
// before the server, logic and view exist.
struct WithWidgetApp {
  WithWidgetApp() { test::widgetApp(true); }
};

struct CheckVersionViewTest : WithWidgetApp, ::testing::Test {
  test::TestHttpServer server;
  test::CapturedLog log;
  std::vector<QUrl> opened;
  std::unique_ptr<CheckVersion> logic;
  std::unique_ptr<CheckVersionView> view;

  void make(std::optional<Version> version) {
    CheckVersion::Options options;
    options.vendorUrl = server.baseUrl();
    // An hour keeps any automatic check outside a test's span, so the requests seen come from
    // clicks.
    options.autoCheckDelay = 1h;
    options.openUrl = [this](const QUrl &url) { opened.push_back(url); };
    options.logger = &log.logger();
    logic = std::make_unique<CheckVersion>(version, options);
    view = std::make_unique<CheckVersionView>(*logic);
  }
  void click() {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The release reports no buttons held, as after a real release; sent after the press, the two
    // make a click.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &press);
    QCoreApplication::sendEvent(view.get(), &release);
  }
  // What the control shows: text, colour, underline, and whether it looks clickable.
  struct Look {
    QString text;
    QString colour;
    bool underlined;
    bool clickable;
    bool operator==(const Look &) const = default;
  };
  Look look() const {
    return {view->text(), view->styleSheet(), view->font().underline(),
            view->cursor().shape() == Qt::PointingHandCursor};
  }
};

// Lets gtest print a Look in failure messages; gtest finds it by argument-dependent lookup in this
// namespace.
void PrintTo(const CheckVersionViewTest::Look &l, std::ostream *out) {
  *out << '"' << l.text.toStdString() << "\" " << l.colour.toStdString() << " underlined "
       << l.underlined << " clickable " << l.clickable;
}

// Only the two states that have an action are underlined and show a pointing cursor, and only a
// new version is shown in red.
const CheckVersionViewTest::Look noVersion{"-", "color: #bdbdbd;", false, false};
const CheckVersionViewTest::Look checking{"Checking", "color: #bdbdbd;", false, false};
const CheckVersionViewTest::Look checkForUpdates{"Check for updates", "color: #bdbdbd;", true,
                                                 true};
const CheckVersionViewTest::Look newVersion{"New version available", "color: #e53935;", true, true};

TEST_F(CheckVersionViewTest, ShowsEachStateWithItsToneAndAction) {
  make(std::nullopt);
  EXPECT_EQ(view->font().pixelSize(), 9);
  EXPECT_EQ(look(), noVersion);
  click(); // nothing to do without a version
  EXPECT_TRUE(server.requests().empty());

  logic->setVersion(Version{1, 2, 9, 5});
  EXPECT_EQ(look(), checkForUpdates);

  // Patch 10 against 9 makes the answer newer than 1.2.9.5.
  server.answer(200, R"({"latest":{"major":1,"minor":2,"patch":10,"build":0}})");
  click();
  // The checking state shows as soon as the click is handled, before the reply arrives.
  EXPECT_EQ(look(), checking);
  ASSERT_TRUE(test::pumpUntil([&] { return !logic->checking(); }));
  EXPECT_EQ(look(), newVersion);

  QSignalSpy toasts(logic.get(), &CheckVersion::toastRequested);
  // In the new-version state a click raises one toast naming the server's host and opens the
  // download page under the base URL.
  click();
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_EQ(toasts[0][0].toString().toStdString(),
            "If the browser does not open automatically, please visit 127.0.0.1 to download the "
            "new client");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), server.baseUrl() + "/docs/app");
  EXPECT_EQ(look(), newVersion) << "the state stays";
}

TEST_F(CheckVersionViewTest, AFailedCheckReturnsToCheckForUpdates) {
  make(Version{1, 2, 9, 5});
  // A server error ends the check without a version, and the view falls back to the clickable
  // check state.
  server.answer(500, "down");
  click();
  EXPECT_EQ(look(), checking);
  ASSERT_TRUE(test::pumpUntil([&] { return !logic->checking(); }));
  EXPECT_EQ(look(), checkForUpdates);
}

} // namespace
} // namespace qv
