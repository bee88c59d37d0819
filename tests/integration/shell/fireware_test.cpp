/*
 * Runs the firewall repair task end to end against a real shell. A bundle serves one script, which
 * the repair deploys into an app folder and runs with sh. The tests then read the captured log:
 * the script's stdout shows as 'I' entries, its stderr as 'E' entries, and a closing exit-code
 * line ends each run. FirewallRepairTest owns the temp folder, settings store and bundle that
 * place() combines into an AssetPlace, and run() pumps the Qt loop until the task ends.
 * ShippedLinuxScriptTest instead runs the shipped script with PATH leading to small scripts named
 * after firewall tools; each appends its name and arguments to a calls file, so toolCalls() shows
 * what was invoked.
 */
#include "service/fireware.h"
#include "service/settings_store.h"
#include "support/captured_log.h"
#include "support/qt_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Lists the script at the key the repair deploys and serves this test's text for it; with broken
// set, every load throws, so deployment fails before anything runs.
class OneScriptBundle : public AssetBundle {
public:
  std::string script;
  bool broken = false;
  std::vector<std::string> listAssets() const override {
    return {"assets/bin/fix-linux.sh", "assets/static/index.html"};
  }
  std::string load(const std::string &key) const override {
    if (broken)
      throw std::runtime_error("Cannot load asset " + key);
    // Any other key, such as the listed HTML page, gets fixed markup.
    return key == "assets/bin/fix-linux.sh" ? script : "<html></html>";
  }
};

// As a base of each fixture it is built before any member, so the Qt application exists before the
// log, store and tasks are made.
struct WithQtApp {
  WithQtApp() { test::qtApp(); }
};

struct FirewallRepairTest : ::testing::Test, WithQtApp {
  test::TempDir temp;
  test::CapturedLog log;
  std::ostringstream storeErrors;
  SettingsStore store;
  OneScriptBundle bundle;
  // Names with spaces, so the script's path holds spaces.
  PackageInfo package{"1.0.0", "7", "Quorvex AI", "Quorvex AI Companion"};
  // The deployed script is expected under the local data root, then both package name parts, then
  // its asset key; the first test compares the script's $0 with this exact path.
  fs::path appDir = temp / "local data/Quorvex AI/Quorvex AI Companion";
  fs::path script = appDir / "assets/bin/fix-linux.sh";

  // Store problems are written to storeErrors instead of failing construction.
  FirewallRepairTest() { store.initialise(temp / "settings.json", &storeErrors); }

  // A fresh place is built on every call, so a buildNumber changed between runs is seen as a new
  // version.
  AssetPlace place() { return {&store, temp / "local data", package, "/opt/quorvex-ai", &bundle}; }

  // Returns the task without waiting, for tests that must look at it while the script still runs.
  Task<bool> start() { return fixFireware({&log.logger(), place()}); }

  bool run() {
    auto task = start();
    // EXPECT rather than ASSERT because the function returns a value; after a timeout, result() is
    // still asked for.
    EXPECT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
    return task.result();
  }

  // Drops the repair's own framing and copy lines, leaving only what the script printed.
  std::vector<test::LogLine> scriptLines() {
    std::vector<test::LogLine> lines;
    for (auto &line : log.lines())
      if (!line.message.starts_with("Local version") && !line.message.starts_with("Copied") &&
          !line.message.starts_with("Fixing fireware"))
        lines.push_back(line);
    return lines;
  }
};

TEST_F(FirewallRepairTest, ExitCodeZeroIsSuccessAndEveryPieceIsLogged) {
  // $0 is the script's path, so a path split at its spaces would print differently from
  // script.string().
  bundle.script = "echo \"running $0\"\necho 'to stderr' >&2\nexit 0\n";
  EXPECT_TRUE(run());
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), (test::LogLine{'I', "Fixing fireware..."}));
  EXPECT_EQ(lines.back(), (test::LogLine{'I', "Fixing fireware done with exit code: 0"}));
  // Unordered because stdout and stderr are read as separate streams whose entries may come in
  // either order.
  EXPECT_THAT(scriptLines(), ::testing::UnorderedElementsAre(
                                 test::LogLine{'I', "running " + script.string() + "\n"},
                                 test::LogLine{'E', "to stderr\n"}))
      << "the path with spaces reached the script as one argument";
}

TEST_F(FirewallRepairTest, NonZeroExitCodesAndCrashesAreFailures) {
  struct Case {
    std::string script;
    std::string lastLine;
  } cases[] = {
      {"exit 1\n", "Fixing fireware done with exit code: 1"},
      {"exit 3\n", "Fixing fireware done with exit code: 3"},
      {"kill -9 $$\n", ""},
  };
  for (const auto &c : cases) {
    bundle.script = c.script;
    package.buildNumber += "1"; // a new version redeploys the script
    log.clear();
    EXPECT_FALSE(run()) << c.script;
    // A script killed by a signal has no exit code, so instead of the closing line the log must
    // report an abnormal end.
    if (!c.lastLine.empty())
      EXPECT_EQ(log.lines().back().message, c.lastLine);
    else
      EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr("ended abnormally")));
  }
}

TEST_F(FirewallRepairTest, InvalidUtf8IsDecodedLenientlyAndStillLogged) {
  // The octal escapes make bytes that are not valid UTF-8, on both streams, and a multibyte
  // sequence cut off at the end of output.
  bundle.script = "printf 'bad \\377 byte caf\\351\\n'\nprintf '\\377err\\n' >&2\n"
                  "printf 'ends in \\342\\202'\nexit 0\n";
  EXPECT_TRUE(run());
  std::string out;
  std::string err;
  for (const auto &line : scriptLines())
    (line.level == 'I' ? out : err) += line.message;
  // Each bad byte becomes the replacement character EF BF BD, and the truncated two-byte tail
  // becomes a single one.
  EXPECT_EQ(out, "bad \xEF\xBF\xBD byte caf\xEF\xBF\xBD\nends in \xEF\xBF\xBD");
  EXPECT_EQ(err, "\xEF\xBF\xBD"
                 "err\n");
}

TEST_F(FirewallRepairTest, OutputIsLoggedAsItArrives) {
  auto flag = temp / "go";
  // The script logs "ready", then polls every 0.02 s for the flag file, so its end is under the
  // test's control.
  bundle.script =
      "echo ready\nwhile [ ! -e '" + flag.string() + "' ]; do sleep 0.02; done\necho finished\n";
  auto task = start();
  ASSERT_TRUE(test::pumpUntil([&] {
    auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), "ready\n") != messages.end();
  }));
  // Proves "ready" reached the log while the script was still running, not only when it ended.
  EXPECT_FALSE(task.isDone()) << "the script still waits for the flag";
  test::writeFile(flag, "");
  ASSERT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
  EXPECT_TRUE(task.result());
  EXPECT_THAT(scriptLines(),
              ElementsAre(test::LogLine{'I', "ready\n"}, test::LogLine{'I', "finished\n"}));
}

TEST_F(FirewallRepairTest, ADeletedScriptIsDeployedAgainBeforeItRuns) {
  bundle.script = "echo repaired\n";
  EXPECT_TRUE(run());
  fs::remove(script);
  log.clear();
  EXPECT_TRUE(run());
  // The versions match, yet the copy line appears, because the script file itself was missing.
  EXPECT_THAT(log.messages(),
              ElementsAre("Fixing fireware...", "Local version: 1.0.0+7, Current version: 1.0.0+7",
                          "Copied assets/bin/fix-linux.sh to " + script.string(), "repaired\n",
                          "Fixing fireware done with exit code: 0"));
}

TEST_F(FirewallRepairTest, DeploymentAndStartFailuresEndTheRepairWithoutAResult) {
  // A throwing load makes the task fail with that exception and never reach the exit-code line.
  bundle.broken = true;
  auto failedDeployment = start();
  ASSERT_TRUE(test::pumpUntil([&] { return failedDeployment.isDone(); }));
  EXPECT_THROW(failedDeployment.result(), std::runtime_error);
  EXPECT_THAT(log.messages(),
              ::testing::Not(::testing::Contains(HasSubstr("done with exit code"))));

  bundle.broken = false;
  bundle.script = "exit 0\n";
  // PATH names a folder this test never creates, so sh cannot be found and the task fails to
  // start.
  test::ScopedEnv path("PATH", (temp / "empty").string());
  auto notStarted = start();
  ASSERT_TRUE(test::pumpUntil([&] { return notStarted.isDone(); }));
  try {
    notStarted.result();
    ADD_FAILURE() << "the script ran without sh";
  } catch (const std::runtime_error &e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Failed to start sh"));
  }
}

// The shipped Linux script, with stand-ins for the firewall tools on PATH.
struct ShippedLinuxScriptTest : ::testing::Test, WithQtApp {
  test::TempDir temp;
  test::CapturedLog log;
  std::ostringstream storeErrors;
  SettingsStore store;
  fs::path tools = temp / "tools";
  fs::path calls = temp / "calls";

  // The store is set up and the tools folder made before any test adds its own tools.
  ShippedLinuxScriptTest() {
    store.initialise(temp / "settings.json", &storeErrors);
    fs::create_directories(tools);
    // An id tool is always present; toolCalls leaves its lines out.
    tool("id", "echo 0");
  }

  void tool(const std::string &name, const std::string &body) {
    // Each tool is a shell script that first appends "name args" to the calls file, then runs the
    // given body.
    test::writeFile(tools / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls.string() +
                                      "'\n" + body + "\n");
    ::chmod((tools / name).c_str(), 0755);
  }

  bool run() {
    // The tools come first, so they shadow any real ones; the system folders keep sh and the basic
    // utilities reachable.
    test::ScopedEnv path("PATH", tools.string() + ":/usr/bin:/bin");
    AssetPlace place{&store,
                     temp / "local",
                     {"1.0.0", "1", "Quorvex AI", "Quorvex AI"},
                     "/opt/quorvex-ai",
                     &ResourceAssetBundle::shipped()};
    auto task = fixFireware({&log.logger(), place});
    EXPECT_TRUE(test::pumpUntil([&] { return task.isDone(); }));
    return task.result();
  }
  std::string toolCalls() {
    std::string text = test::readFile(calls);
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("id "))
        out += line + "\n";
    return out;
  }
};

TEST_F(ShippedLinuxScriptTest, OpensThePortsInAnActiveUfw) {
  // A real firewall-cmd on the machine could be found by the script and change which tool it uses.
  if (fs::exists("/usr/sbin/firewall-cmd") || fs::exists("/usr/bin/firewall-cmd"))
    GTEST_SKIP() << "a real firewalld is installed here";
  tool("ufw", "[ \"$1\" = status ] && echo 'Status: active'\nexit 0");
  EXPECT_TRUE(run());
  EXPECT_EQ(toolCalls(), "ufw status\nufw allow 1357:1367/tcp\n");
  EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr("ufw now allows inbound TCP")));
}

TEST_F(ShippedLinuxScriptTest, AFailingUfwFailsTheRepair) {
  if (fs::exists("/usr/sbin/firewall-cmd") || fs::exists("/usr/bin/firewall-cmd"))
    GTEST_SKIP() << "a real firewalld is installed here";
  tool("ufw", "[ \"$1\" = status ] && { echo 'Status: active'; exit 0; }\n"
              "echo 'ERROR: cannot change rules' >&2\nexit 1");
  EXPECT_FALSE(run());
  // Joined rather than compared entry by entry, since one stream's pieces may arrive in a single
  // read.
  std::string errors; // pieces of one stream may arrive together
  for (const auto &line : log.lines())
    if (line.level == 'E')
      errors += line.message;
  EXPECT_EQ(errors, "ERROR: cannot change rules\nFailed to open TCP ports 1357-1367 in ufw\n");
  EXPECT_EQ(log.lines().back().message, "Fixing fireware done with exit code: 1");
}

TEST_F(ShippedLinuxScriptTest, AnInactiveUfwNeedsNothing) {
  if (fs::exists("/usr/sbin/firewall-cmd") || fs::exists("/usr/bin/firewall-cmd"))
    GTEST_SKIP() << "a real firewalld is installed here";
  tool("ufw", "echo 'Status: inactive'");
  EXPECT_TRUE(run());
  EXPECT_EQ(toolCalls(), "ufw status\n");
  EXPECT_THAT(log.messages(), ::testing::Contains(HasSubstr("not active")));
}

TEST_F(ShippedLinuxScriptTest, FirewalldComesFirst) {
  // Both tools report active, but only firewall-cmd calls are expected, so ufw is never even asked
  // for its status.
  tool("firewall-cmd", "[ \"$1\" = --state ] && echo running\nexit 0");
  tool("ufw", "echo 'Status: active'");
  EXPECT_TRUE(run());
  EXPECT_EQ(toolCalls(), "firewall-cmd --state\nfirewall-cmd --permanent --add-port=1357-1367/tcp\n"
                         "firewall-cmd --reload\n");
}

} // namespace
} // namespace qv
