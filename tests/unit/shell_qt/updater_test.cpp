/*
 * Tests the update check against a local test HTTP server. fromRemote fetches version.json and
 * parses its latest object, decodeBody turns a body into text, and CheckVersion drives a display
 * state through each check. A CheckVersion without a version shows "-" and never checks. With a
 * version it shows "Check for updates", switches to "Checking" while a request runs, then shows
 * "New version available" only if the remote version orders after the running one. Failed checks
 * log an error but keep the previous flag; activating the new-version state opens the download
 * page and requests a toast.
 */
#include "service/updater.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Display = CheckVersion::Display;
using Tone = CheckVersion::Tone;
using Action = CheckVersion::Action;

// The four display states the tests compare against: text, tone, underline and the action a click
// triggers.
const Display showsNone{"-", Tone::grey, false, Action::none};
const Display showsChecking{"Checking", Tone::grey, false, Action::none};
const Display showsNewVersion{"New version available", Tone::red, true, Action::updateVersion};
const Display showsCheck{"Check for updates", Tone::grey, true, Action::checkUpdate};

} // namespace

// Gives gtest a readable form of Display, so a failed EXPECT_EQ prints the fields; it sits in qv
// itself, outside the anonymous namespace, so argument lookup finds it.
void PrintTo(const CheckVersion::Display &d, std::ostream *out) {
  *out << '"' << d.text.toStdString() << "\" tone " << int(d.tone) << " underlined " << d.underlined
       << " action " << int(d.action);
}

namespace {

// Builds a manifest whose latest object holds the four numbers; the notes member shows that other
// members are ignored.
QByteArray manifest(int major, int minor, int patch, int build) {
  return QByteArray(R"({"latest":{"major":)") + QByteArray::number(major) + R"(,"minor":)" +
         QByteArray::number(minor) + R"(,"patch":)" + QByteArray::number(patch) + R"(,"build":)" +
         QByteArray::number(build) + R"(},"notes":"ignored"})";
}

// The application object exists before any Qt object of a test.
struct WithQtApp {
  // Listed as a base after ::testing::Test, so it runs before the fixture's members are built and
  // the Qt application exists before the server and log.
  WithQtApp() { test::qtApp(); }
};

struct UpdaterTest : ::testing::Test, WithQtApp {

  test::TestHttpServer server;
  test::CapturedLog log;
  std::vector<QUrl> opened;

  // autoCheck defaults to an hour so no automatic check fires during a test unless the test asks
  // for a short delay.
  std::unique_ptr<CheckVersion> make(std::optional<Version> version,
                                     std::chrono::milliseconds autoCheck = 1h,
                                     std::chrono::milliseconds limit = manifestRequestLimit) {
    CheckVersion::Options options;
    options.vendorUrl = server.baseUrl();
    options.autoCheckDelay = autoCheck;
    options.requestLimit = limit;
    // URLs are recorded instead of opened, so activation can be checked without a browser.
    options.openUrl = [this](const QUrl &url) { opened.push_back(url); };
    options.logger = &log.logger();
    return std::make_unique<CheckVersion>(version, options);
  }

  // Runs one check to its end; the lines it logged.
  std::vector<test::LogLine> check(CheckVersion &component) {
    // Clearing first leaves only this check's lines.
    log.clear();
    auto task = component.checkUpdate();
    EXPECT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
    // A failed check still completes its task without throwing; the failure shows only in the log.
    EXPECT_NO_THROW(task.result());
    return log.lines();
  }
};

using CheckVersionTest = UpdaterTest;

TEST_F(UpdaterTest, FromRemoteReadsTheManifestAndLogsEachStep) {
  QNetworkAccessManager network;
  server.answer(200, manifest(1, 2, 10, 0));
  auto task = fromRemote(network, manifestUrl(server.baseUrl()), log.logger());
  ASSERT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
  EXPECT_EQ(task.result(), (Version{1, 2, 10, 0}));
  EXPECT_THAT(server.requests(), ElementsAre("GET /version.json HTTP/1.1"));
  EXPECT_THAT(log.lines(),
              ElementsAre(test::LogLine{'I', "start fetch remote version"},
                          test::LogLine{'I', "remote version response: 200"},
                          test::LogLine{'I', "remote version body: " +
                                                 manifest(1, 2, 10, 0).toStdString()}));
}

TEST_F(UpdaterTest, BodiesAreDecodedWithTheirCharsetOrAsLatin1) {
  struct Case {
    QByteArray body;
    QString contentType;
    QString text;
  } cases[] = {
      {"caf\xc3\xa9", "application/json; charset=utf-8", QString::fromUtf8("café")},
      {"caf\xc3\xa9", "application/json;charset=\"UTF-8\"", QString::fromUtf8("café")},
      {"caf\xe9", "application/json", QString::fromUtf8("café")},
      {"caf\xc3\xa9", "application/json", QString::fromUtf8("cafÃ©")},
      {"caf\xe9", "text/plain; charset=no-such-charset", QString::fromUtf8("café")},
      {QByteArray("c\0a\0f\0\xe9\0", 8), "text/plain; charset=utf-16le", QString::fromUtf8("café")},
      {"caf\xe9", "", QString::fromUtf8("café")},
  };
  // An explicit charset, quoted or not, is used; with no charset or an unknown one the bytes are
  // read as Latin-1, so each two-byte UTF-8 sequence becomes two characters.
  for (const auto &c : cases)
    EXPECT_EQ(decodeBody(c.body, c.contentType), c.text) << c.contentType.toStdString();
}

TEST_F(CheckVersionTest, ComparesTheRemoteVersionWithTheRunningOne) {
  auto component = make(Version{1, 2, 9, 5});
  QSignalSpy changes(component.get(), &CheckVersion::changed);
  EXPECT_EQ(component->display(), showsCheck);

  server.answer(200, manifest(1, 2, 10, 0));
  auto task = component->checkUpdate();
  // The display changes as soon as the request starts, before any event is pumped.
  EXPECT_EQ(component->display(), showsChecking) << "while the request runs";
  ASSERT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
  EXPECT_EQ(component->display(), showsNewVersion);
  // At least the switch to Checking and the switch to the result each emit changed.
  EXPECT_GE(changes.count(), 2);

  struct Case {
    QByteArray body;
    bool newer;
  } cases[] = {{manifest(1, 2, 9, 5), false}, // equal
               {manifest(1, 2, 10, 0), true}, // newer again
               {manifest(1, 2, 9, 4), false}, // older clears the flag
               {manifest(10000, 0, 0, 0), true},
               {manifest(2, 0, 0, 0), true}};
  for (const auto &c : cases) {
    server.answer(200, c.body);
    auto lines = check(*component);
    // Four info lines: start, response code, body and the local/remote comparison, which prints
    // both versions in the padded form.
    ASSERT_EQ(lines.size(), 4u) << c.body.toStdString();
    auto remote =
        Version::fromJson(boost::json::parse(c.body.toStdString()).at("latest").as_object());
    EXPECT_EQ(lines[3], (test::LogLine{'I', "local version: 0001.0002.0009.0005, remote version: " +
                                                remote.toString()}));
    EXPECT_EQ(component->newVersionAvailable(), c.newer) << c.body.toStdString();
    EXPECT_EQ(component->display(), c.newer ? showsNewVersion : showsCheck);
  }

  // 10000 orders before 9999 by its text.
  auto nines = make(Version{9999, 0, 0, 0});
  server.answer(200, manifest(10000, 0, 0, 0));
  auto lines = check(*nines);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].message, "local version: 9999.0000.0000.0000, remote version: "
                              "10000.0000.0000.0000");
  // compareTo uses text order, so 10000.0000.0000.0000 orders before 9999.0000.0000.0000 and no
  // update is reported.
  EXPECT_FALSE(nines->newVersionAvailable());
}

TEST_F(CheckVersionTest, FailedChecksReturnToThePreviousText) {
  // A 300 ms request limit makes the stalled case time out quickly; its error names the URL and
  // the limit.
  auto component = make(Version{1, 2, 9, 5}, 1h, 300ms);
  struct Case {
    std::function<void()> serve;
    std::vector<std::string> infoLines;
    std::string error; // start of the error line; empty: none
  } cases[] = {
      {[&] { server.answer(404, "not found", "text/plain"); },
       {"start fetch remote version", "remote version response: 404"},
       ""},
      {[&] { server.answer(500, "{}"); },
       {"start fetch remote version", "remote version response: 500"},
       ""},
      {[&] { server.answer(200, "not json"); },
       {"start fetch remote version", "remote version response: 200",
        "remote version body: not json"},
       "failed to check update: the version manifest is not JSON"},
      {[&] { server.answer(200, R"({"version":{}})"); },
       {"start fetch remote version", "remote version response: 200",
        R"(remote version body: {"version":{}})"},
       "failed to check update: the version manifest has no \"latest\" object"},
      {[&] { server.answer(200, R"({"latest":{"major":1,"minor":2,"patch":"3","build":4}})"); },
       {"start fetch remote version", "remote version response: 200",
        R"(remote version body: {"latest":{"major":1,"minor":2,"patch":"3","build":4}})"},
       "failed to check update: version member \"patch\" is not an integer"},
      {[&] { server.stall(); },
       {"start fetch remote version"},
       "failed to check update: no answer from " + server.baseUrl() +
           "/version.json within 300 ms"},
  };
  // Each case runs twice, once with the flag clear and once after a newer manifest has set it, to
  // show that a failure leaves the flag as it was.
  for (bool newerBefore : {false, true}) {
    for (const auto &c : cases) {
      if (newerBefore) {
        server.answer(200, manifest(9, 0, 0, 0));
        check(*component);
        ASSERT_TRUE(component->newVersionAvailable());
      }
      c.serve();
      auto lines = check(*component);
      std::vector<std::string> infos;
      std::vector<std::string> errors;
      for (const auto &line : lines)
        (line.level == 'I' ? infos : errors).push_back(line.message);
      EXPECT_EQ(infos, c.infoLines);
      if (c.error.empty()) {
        EXPECT_TRUE(errors.empty());
      } else {
        ASSERT_EQ(errors.size(), 1u) << c.error;
        EXPECT_THAT(errors[0], StartsWith(c.error));
      }
      EXPECT_FALSE(component->checking());
      EXPECT_EQ(component->display(), newerBefore ? showsNewVersion : showsCheck)
          << "the flag keeps its value";
    }
  }
}

TEST_F(CheckVersionTest, AnUnreachableSiteFailsTheCheck) {
  // Listening and then closing yields a port that was just free, so the connection is refused
  // instead of answered.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  auto port = closed.serverPort();
  closed.close();
  CheckVersion::Options options;
  options.vendorUrl = "http://127.0.0.1:" + std::to_string(port);
  options.autoCheckDelay = 1h;
  options.logger = &log.logger();
  CheckVersion component(Version{1, 0, 0, 0}, options);
  auto lines = check(component);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "start fetch remote version");
  EXPECT_EQ(lines[1].level, 'E');
  EXPECT_THAT(lines[1].message, StartsWith("failed to check update: "));
  // The failed connection leaves the idle display, as the failures above do.
  EXPECT_EQ(component.display(), showsCheck);
}

TEST_F(CheckVersionTest, NoCheckWithoutAVersionOrWhileOneRuns) {
  auto component = make(std::nullopt);
  EXPECT_EQ(component->display(), showsNone);
  auto none = component->checkUpdate();
  // Without a version checkUpdate returns an already finished task and sends nothing.
  EXPECT_TRUE(none.isDone());
  component->activate();
  EXPECT_TRUE(server.requests().empty());

  component->setVersion(Version{1, 0, 0, 0});
  server.stall();
  auto first = component->checkUpdate();
  auto second = component->checkUpdate();
  EXPECT_TRUE(second.isDone()) << "a second check while one runs does nothing";
  component->activate(); // "Checking" has no click action
  // The first check reaches the stalled server, and the count stays at one, so neither the second
  // call nor activate sent a request.
  ASSERT_TRUE(test::pumpUntil([&] { return server.requests().size() == 1; }));
  EXPECT_EQ(component->display(), showsChecking);
  // Destroying the component while its reply is pending must still finish the first task and send
  // nothing more.
  component.reset(); // the component goes away while its request waits
  EXPECT_TRUE(test::pumpUntil([&] { return first.isDone(); }));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CheckVersionTest, TheAutomaticCheckRunsOnceAfterItsDelay) {
  server.answer(200, manifest(3, 0, 0, 0));
  // Both delays end together; the component without a version comes first.
  auto withoutVersion = make(std::nullopt, 10ms);
  auto withVersion = make(Version{1, 0, 0, 0}, 10ms);
  ASSERT_TRUE(test::pumpUntil([&] { return withVersion->newVersionAvailable(); }));
  EXPECT_EQ(server.requests().size(), 1u) << "the component without a version checked nothing";
  EXPECT_EQ(withoutVersion->display(), showsNone);
}

TEST_F(CheckVersionTest, UpdateShowsTheHintThenOpensTheDownloadPage) {
  server.answer(200, manifest(3, 0, 0, 0));
  auto component = make(Version{1, 0, 0, 0});
  check(*component);
  ASSERT_EQ(component->display(), showsNewVersion);
  std::vector<std::string> events;
  QObject::connect(component.get(), &CheckVersion::toastRequested,
                   [&](const QString &text) { events.push_back("toast: " + text.toStdString()); });
  // In the new-version state activate opens vendorUrl plus /docs/app and emits one toast naming
  // the vendor's host.
  component->activate();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString().toStdString(), server.baseUrl() + "/docs/app");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "toast: If the browser does not open automatically, please visit "
                       "127.0.0.1 to download the new client");
  EXPECT_EQ(component->display(), showsNewVersion) << "the state stays";

  // Options built from default InstallationSettings carry the default vendor host, which the toast
  // then names.
  CheckVersion::Options options = CheckVersion::Options::from(InstallationSettings{});
  options.openUrl = [](const QUrl &) {};
  options.autoCheckDelay = 1h;
  CheckVersion vendor(Version{1, 0, 0, 0}, options);
  QSignalSpy toasts(&vendor, &CheckVersion::toastRequested);
  // showToast emits the hint even though no check has run and no URL is opened.
  vendor.showToast();
  ASSERT_EQ(toasts.count(), 1);
  EXPECT_EQ(toasts[0][0].toString().toStdString(),
            "If the browser does not open automatically, please visit quorvex.ai to download the "
            "new client");
}

} // namespace
} // namespace qv
