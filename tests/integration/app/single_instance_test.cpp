// One running copy: the listener and a later copy's hand-over over a real
// local socket in a private runtime folder.

#include "app/single_instance.h"
#include "app_test_support.h"
#include "support/temp_dir.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qv {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
  QApplication &app = test::widgetApp();

  SingleInstance::Options options() {
    SingleInstance::Options o;
    o.key = "quorvex_ai_test";
    o.errors = &errors;
    return o;
  }
  // Writes `bytes` as a later copy would and waits until the listener had them.
  void send(const QByteArray &bytes) {
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverName("quorvex_ai_test"));
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(bytes);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
  }

  test::TempDir runtime;
  test::ScopedEnv runtimeDir{"XDG_RUNTIME_DIR", runtime.path().string()};
  std::ostringstream errors;
};

TEST_F(SingleInstanceTest, WithNobodyListeningThisCopyIsTheFirst) {
  SingleInstance instance(options());
  EXPECT_FALSE(instance.handOver({"quorvex-ai"}));
  EXPECT_TRUE(instance.listen());
  EXPECT_EQ(SingleInstance::serverName("quorvex_ai_test"),
            QString::fromStdString((runtime.path() / "quorvex_ai_test").string()));
}

TEST_F(SingleInstanceTest, ALaterCopysArgumentsBringTheWindowToTheFront) {
  SingleInstance first(options());
  ASSERT_TRUE(first.listen());
  std::vector<QStringList> activations;
  QObject::connect(&first, &SingleInstance::activationRequested,
                   [&](const QStringList &arguments) { activations.push_back(arguments); });
  SingleInstance later(options());
  EXPECT_TRUE(later.handOver({"quorvex-ai", "--ünïcode"}));
  ASSERT_TRUE(test::pumpFor([&] { return activations.size() == 1; }));
  EXPECT_EQ(activations[0], (QStringList{"quorvex-ai", "--ünïcode"}));
  EXPECT_TRUE(errors.str().empty());
}

TEST_F(SingleInstanceTest, BadMessagesAreReportedAndTheListenerGoesOn) {
  SingleInstance first(options());
  ASSERT_TRUE(first.listen());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

  // Messages of one copy each; the listener handles them as their writers
  // close, not necessarily in this order.
  struct Case {
    QByteArray bytes;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"not json", true},
      {"[\"unfinished\"", true},
      {"{\"an\":\"object\"}", false},
      {"\"text\"", false},
      {"[\"" + QByteArray(SingleInstance::messageLimit, 'x') + "\"]", true},
  };
  std::size_t reported = 0;
  for (const auto &c : cases) {
    send(c.bytes);
    send("[]"); // the listener still answers: one activation per case
    int expected = activations + 1;
    ASSERT_TRUE(test::pumpFor([&] { return activations == expected; })) << c.bytes.left(40).data();
    reported += c.reported ? 1 : 0;
  }
  auto lines = [&] {
    std::istringstream text(errors.str());
    std::vector<std::string> list;
    for (std::string line; std::getline(text, line);)
      list.push_back(line);
    return list;
  };
  ASSERT_TRUE(test::pumpFor([&] { return lines().size() >= reported; }));
  auto list = lines();
  EXPECT_EQ(list.size(), reported) << errors.str();
  for (const auto &line : list)
    EXPECT_TRUE(line.starts_with("[MultiInstanceHandler]: ERROR: ")) << line;
}

TEST_F(SingleInstanceTest, ASocketNobodyAnswersOnIsReplaced) {
  // What a copy that was killed leaves behind: a bound socket file, no listener.
  auto path = runtime.path() / "quorvex_ai_test";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));

  SingleInstance next(options());
  EXPECT_FALSE(next.handOver({"quorvex-ai"}));
  EXPECT_TRUE(next.listen());
  int activations = 0;
  QObject::connect(&next, &SingleInstance::activationRequested, [&] { ++activations; });
  send("[]");
  EXPECT_TRUE(test::pumpFor([&] { return activations == 1; }));
}

TEST_F(SingleInstanceTest, AListenerThatCannotBeMadeIsReported) {
  auto o = options();
  o.key = QString(200, 'k'); // longer than a local socket's path may be
  SingleInstance instance(o);
  EXPECT_FALSE(instance.listen());
  EXPECT_EQ(errors.str(), "Pipe create failed\n");
}

} // namespace
} // namespace qv
