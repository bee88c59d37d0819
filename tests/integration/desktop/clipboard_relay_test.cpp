// The clipboard relay under Xvfb, with xclip as the other program.
#include "desktop_fixture.h"
#include "views/audio/clipboard_relay.h"
#include "x11_display.h"

#include <QClipboard>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <fstream>

namespace qv {
namespace {

class ClipboardRelayTest : public test::DesktopTest {
protected:
  // Qt's clipboard, counting the reads, so a test knows a change was handled.
  ClipboardAccess countingAccess() {
    auto access = ClipboardAccess::qt();
    access.readText = [read = access.readText, this] {
      ++reads;
      return read();
    };
    return access;
  }

  // xclip owns the clipboard with `bytes` of `type` until another owner comes.
  std::unique_ptr<test::ChildProcess> offer(const std::string &bytes,
                                            const std::string &type = "UTF8_STRING") {
    auto file = logDir.path() / ("offer-" + std::to_string(++offers));
    std::ofstream(file, std::ios::binary) << bytes;
    return std::make_unique<test::ChildProcess>(std::vector<std::string>{
        "xclip", "-selection", "clipboard", "-quiet", "-t", type, "-i", file.string()});
  }

  void waitForReads(int n) {
    EXPECT_TRUE(test::pumpUntil([&] { return reads >= n; })) << n;
  }

  std::string textOf(const boost::json::object &message) {
    EXPECT_EQ(message.at("wsEventType"), "clipboard-text-event");
    return std::string(message.at("payload").at("text").as_string());
  }

  std::vector<QString> toasts;
  int reads = 0;
  int offers = 0;
};

TEST_F(ClipboardRelayTest, EachCopiedTextIsSentWithAFreshIdEvenWhenRepeated) {
  startServer();
  auto reader = connectReader(3);
  ClipboardRelay relay(log.logger(), sender(), {}, countingAccess());
  relay.listenClipboard();
  auto first = offer("hello clipboard");
  ASSERT_TRUE(reader->waitFor(1));
  auto second = offer("hello clipboard");
  ASSERT_TRUE(reader->waitFor(2));
  const std::string text = "first line\nzweite Zeile: \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\n"
                           "\tdritte \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 end\n";
  auto third = offer(text);
  ASSERT_TRUE(reader->waitFor(3));

  EXPECT_EQ(textOf(reader->message(0)), "hello clipboard");
  EXPECT_EQ(textOf(reader->message(1)), "hello clipboard");
  EXPECT_NE(reader->message(0).at("id"), reader->message(1).at("id"));
  EXPECT_EQ(textOf(reader->message(2)), text) << "line breaks and any Unicode unchanged";
  EXPECT_EQ(test::payloadText(reader->message(2)).find("\"text\""), 1u);
  // 15 characters; then the third text's characters (code points, the emoji is one).
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"sending clipboard data: 15", "sending clipboard data: 15",
                                      "sending clipboard data: 49"}));
}

TEST_F(ClipboardRelayTest, PicturesAndFilesSendNothing) {
  startServer();
  auto reader = connectReader(1);
  ClipboardRelay relay(log.logger(), sender(), {}, countingAccess());
  relay.listenClipboard();
  auto picture = offer("\x89PNG\r\n\x1a\n not really a picture", "image/png");
  waitForReads(1);
  auto files = offer("file:///tmp/a.txt\nfile:///tmp/b.txt\n", "text/uri-list");
  waitForReads(2);
  // A file manager offers the files and their paths as text: still nothing.
  auto *data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  data->setText("/tmp/a.txt");
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  waitForReads(3);
  EXPECT_TRUE(log.messages().empty());

  auto marker = offer("after the pictures and files");
  ASSERT_TRUE(reader->waitFor(1));
  EXPECT_EQ(textOf(reader->message(0)), "after the pictures and files")
      << "the first message is the text that followed them";
}

TEST_F(ClipboardRelayTest, TheCopyTextCommandSendsThePresentTextOrNothing) {
  startServer();
  auto reader = connectReader(2);
  ClipboardRelay relay(log.logger(), sender(), {}, countingAccess());
  onCommand = [&](const ClientCommand &command) {
    if (std::holds_alternative<ClientCopyTextCommand>(command))
      relay.onClipboardChanged();
  };
  QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
  int before = reads;
  sendCopyTextCommand();
  waitForReads(before + 1);
  EXPECT_TRUE(log.messages().empty()) << "an empty clipboard sends nothing";

  relay.listenClipboard();
  auto text = offer("present text");
  ASSERT_TRUE(reader->waitFor(1)) << "the change itself";
  sendCopyTextCommand();
  ASSERT_TRUE(reader->waitFor(2)) << "and the command";
  EXPECT_EQ(textOf(reader->message(1)), "present text");
  EXPECT_NE(reader->message(0).at("id"), reader->message(1).at("id"));
}

TEST_F(ClipboardRelayTest, CopyTextConfirmsWithAToastAndTheClientsGetTheText) {
  startServer();
  auto reader = connectReader(2);
  ClipboardRelay relay(log.logger(), sender(),
                       [this](const QString &toast) { toasts.push_back(toast); });
  relay.listenClipboard();
  relay.copyText("http://192.168.1.20:1357");
  ASSERT_TRUE(reader->waitFor(1));
  EXPECT_EQ(textOf(reader->message(0)), "http://192.168.1.20:1357");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], "Text has been copied to the clipboard");

  relay.copyText("all addresses", QString("Copied successfully, please return to the web page for "
                                          "connectivity testing"));
  ASSERT_TRUE(reader->waitFor(2));
  EXPECT_EQ(textOf(reader->message(1)), "all addresses");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[1],
            "Copied successfully, please return to the web page for connectivity testing");

  // Another program reads what the companion put there.
  QProcess xclip;
  xclip.start("xclip", {"-selection", "clipboard", "-o"});
  ASSERT_TRUE(test::pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }));
  EXPECT_EQ(xclip.readAllStandardOutput().toStdString(), "all addresses");
}

TEST_F(ClipboardRelayTest, AReadFailureIsLoggedAndAFailedWriteShowsNoToast) {
  ClipboardAccess broken;
  broken.readText = []() -> std::optional<QString> {
    throw std::runtime_error("the clipboard is held open by another program");
  };
  broken.writeText = [](const QString &) { return false; };
  std::vector<AnyWireEvent> sent;
  ClipboardRelay relay(
      log.logger(), [&](AnyWireEvent e) { sent.push_back(std::move(e)); },
      [this](const QString &toast) { toasts.push_back(toast); }, broken);
  relay.onClipboardChanged();
  relay.copyText("lost");
  EXPECT_EQ(log.lines(), (std::vector<test::LogLine>{
                             {'E', "Failed to get clipboard text data: the clipboard is held "
                                   "open by another program"}}));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(toasts.empty());
}

TEST(CharacterCountTest, CountsCodePoints) {
  EXPECT_EQ(characterCount(""), 0);
  EXPECT_EQ(characterCount("abc"), 3);
  EXPECT_EQ(characterCount(QString::fromUtf8("\xC3\xA4\xF0\x9F\x98\x80")), 2) << "a, and one emoji";
}

} // namespace
} // namespace qv
