/*
 * Integration tests for ServerRouter with its plain listener on base and its TLS listener on
 * base+1: each test starts a router with fixture options, then drives it through raw sockets, HTTP
 * requests, WebSocket clients and a Node client, checking statuses, exact bodies, headers and
 * captured log lines. The fixture creates, subscribes to and tears down the router only inside
 * server.run, which hands back the lambda's result, so the router is used from the server thread
 * alone. Texts the router forwards are gathered under a mutex for the test thread to read. One
 * certificate is generated per suite and shared by every test.
 */
#include "service/platform/package_info.h"
#include "service/server/certificate.h"
#include "service/server/client_text.h"
#include "service/server/server_router.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_clients.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

class RouterTest : public ::testing::Test {
protected:
  // Generated once for the whole suite and kept in a static, so each test reuses it.
  static void SetUpTestSuite() { certificate_ = generateLocalCertificate(); }

  void SetUp() override {
    // The index holds a two-byte UTF-8 character, so the byte-exact body checks show the file is
    // served unaltered.
    test::writeFile(staticDir / "index.html", "<p>index caf\xc3\xa9</p>");
    test::writeFile(staticDir / "check.html", "<p>check</p>");
    // Twelve ports leave room for the retry tests, which need ports from base up to base+10.
    base = test::findFreePorts(12);
  }

  void TearDown() override {
    // Both steps run on the server thread, and the subscription is cancelled while the router that
    // issued it still exists.
    server.run([&] {
      subscription.cancel();
      router.reset();
    });
  }

  ServerRouter::Options options() {
    ServerRouter::Options o;
    o.port = base;
    o.securePort = base + 1;
    // A fixed device description lets the /config test compare the body byte for byte.
    o.deviceDescription = [] { return DeviceDescription{"machine-1", "desk.example <Test OS 1>"}; };
    // The allowed origin here is the one the vendor-page WebSocket test connects from.
    o.origins = OriginPolicy("https://quorvex.ai", {});
    return o;
  }

  // Returns what router->start() returns: base, or a higher port when start had to move up;
  // std::nullopt for the certificate gives an HTTP-only router.
  int start(std::optional<Certificate> certificate, ServerRouter::Options o) {
    return server.run([&] {
      router = std::make_unique<ServerRouter>(certificate, staticDir.path(), o);
      // The callback runs on the server thread while tests read from theirs, so received is only
      // touched under the mutex.
      subscription = router->clientMessages().subscribe([this](const std::string &text) {
        std::lock_guard lock(mutex);
        received.push_back(text);
      });
      return router->start();
    });
  }
  int start() { return start(certificate_, options()); }

  // Returns a copy taken under the lock, so callers can index it while more texts arrive.
  std::vector<std::string> receivedTexts() {
    std::lock_guard lock(mutex);
    return received;
  }
  std::size_t sockets() {
    // socketCount is read on the server thread, like every other call on the router.
    return server.run([&] { return router->socketCount(); });
  }
  void broadcast(const std::string &text) {
    // The text is wrapped as a clipboard event with id "id"; the broadcast test expects exactly
    // that JSON.
    server.run([&] { router->broadcast(ClipboardTextEvent("id", {text}).toJson()); });
  }

  static inline std::optional<Certificate> certificate_;
  test::LogCapture log; // first: outlives the server thread
  test::TempDir staticDir;
  test::ServerThread server;
  std::unique_ptr<ServerRouter> router;
  Subscription subscription;
  std::mutex mutex;
  std::vector<std::string> received;
  int base = 0;
};

// Searching from offset 10 skips the BEGIN marker at the chain's start, so this returns the second
// certificate onward, which the TLS request trusts; with a single certificate find gives npos and
// substr throws std::out_of_range.
std::string authorityOf(const Certificate &certificate) {
  auto &chain = certificate.certificateChain;
  return chain.substr(chain.find("-----BEGIN CERTIFICATE-----", 10));
}

// The path is upper case and ends in a slash, yet both listeners answer 200, so the health route
// matches it regardless.
TEST_F(RouterTest, HealthOnBothListenersWithDefaultAndCorsHeaders) {
  ASSERT_EQ(start(), base);
  EXPECT_TRUE(log.contains("Using secure connection"));
  EXPECT_TRUE(log.contains("Secure Context is ready"));
  EXPECT_TRUE(log.contains("Started http server on port: " + std::to_string(base)));
  EXPECT_TRUE(log.contains("Started https server on port: " + std::to_string(base + 1)));
  for (bool tls : {false, true}) {
    auto answer = test::httpRequest(tls ? base + 1 : base, tls, "GET", "/HEALTH/", {},
                                    tls ? authorityOf(*certificate_) : "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"data":{"ok":true},"success":true})");
    EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
    EXPECT_EQ(answer.headers["x-frame-options"], "SAMEORIGIN");
    EXPECT_EQ(answer.headers["x-content-type-options"], "nosniff");
    EXPECT_EQ(answer.headers["x-xss-protection"], "1; mode=block");
    EXPECT_EQ(answer.headers["access-control-allow-origin"], "*");
    EXPECT_EQ(answer.headers["access-control-allow-methods"],
              "POST, GET, OPTIONS, PUT, PATCH, DELETE");
    EXPECT_EQ(answer.headers["access-control-allow-headers"], "*");
    EXPECT_EQ(answer.headers["access-control-expose-headers"], "*");
    EXPECT_EQ(answer.headers["access-control-max-age"], "86400");
  }
}

// The audio numbers carry a decimal point and the platform string is expected verbatim; build and
// version come from packageInfo so the body tracks the package.
TEST_F(RouterTest, ConfigBodyExactBytes) {
  start();
  auto &package = packageInfo();
  auto answer = test::httpRequest(base, false, "GET", "/config");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body,
      R"({"data":{"audioConfig":{"bufferDurationMs":50.0,"sampleRate":16000.0},"deviceInfo":{"build":")" +
          package.buildNumber +
          R"(","id":"machine-1","name":"desk.example <Test OS 1>","platform":"windows","version":")" +
          package.version + R"("}},"success":true})");
}

// A throwing device source still gets HTTP 200, with success false and the exception text after
// "unknown error, ".
TEST_F(RouterTest, AFailingDeviceSourceAnswersTheFailureEnvelope) {
  auto o = options();
  o.deviceDescription = []() -> DeviceDescription { throw std::runtime_error("no machine id"); };
  start(certificate_, o);
  auto answer = test::httpRequest(base, false, "GET", "/config");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"error":"unknown error, no machine id","success":false})");
  EXPECT_EQ(answer.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_TRUE(log.contains("no machine id"));
}

// Each listener has its own static routes: the plain one serves the index and the certificate
// chain, the TLS one serves check; any other path answers a plain-text 404.
TEST_F(RouterTest, StaticRoutesPerListener) {
  start();
  struct Case {
    bool tls;
    const char *target;
    int status;
    std::string body;
    const char *type;
  } cases[] = {
      {true, "/check", 200, "<p>check</p>", "text/html; charset=utf-8"},
      {false, "/check", 404, "404 not found", "text/plain; charset=utf-8"},
      {false, "/", 200, "<p>index caf\xc3\xa9</p>", "text/html; charset=utf-8"},
      {true, "/", 404, "404 not found", "text/plain; charset=utf-8"},
      {false, "/quorvex-ai-ca.crt", 200, certificate_->certificateChain,
       "application/octet-stream"},
      {true, "/quorvex-ai-ca.crt", 404, "404 not found", "text/plain; charset=utf-8"},
      {false, "/nothing/here", 404, "404 not found", "text/plain; charset=utf-8"},
  };
  for (const auto &c : cases) {
    auto answer = test::httpRequest(c.tls ? base + 1 : base, c.tls, "GET", c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    EXPECT_EQ(answer.headers["content-type"], c.type) << c.target;
  }
  // Neither served body may contain key material.
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/").body.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/quorvex-ai-ca.crt").body.find("PRIVATE"),
            std::string::npos);
}

// The file is read anew for each request, so the edit shows at once; unreadable content answers
// 500, and the body names the file but never the folder.
TEST_F(RouterTest, StaticFilesReadAtEveryRequestAnd500WhenUnusable) {
  start();
  test::writeFile(staticDir / "index.html", "changed");
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/").body, "changed");
  test::writeFile(staticDir / "index.html", "bad \xff utf-8");
  auto bad = test::httpRequest(base, false, "GET", "/");
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(log.contains("not valid UTF-8"));
  EXPECT_EQ(bad.body.find(staticDir.path().string()), std::string::npos) << bad.body;
  std::filesystem::remove(staticDir / "check.html");
  auto missing = test::httpRequest(base + 1, true, "GET", "/check");
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("check.html"), std::string::npos) << missing.body;
  // The folder's path (it names the user) goes to the log only.
  EXPECT_EQ(missing.body.find(staticDir.path().string()), std::string::npos) << missing.body;
  EXPECT_EQ(missing.headers["access-control-allow-origin"], "*");
  EXPECT_TRUE(log.contains((staticDir / "check.html").generic_string()));
}

TEST_F(RouterTest, MethodsOptionsHeadTraceAndPlainWsGet) {
  start();
  // OPTIONS to any path answers 200 with an empty body and the CORS header.
  auto options = test::httpRequest(base, false, "OPTIONS", "/anything/at/all");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.headers["access-control-allow-origin"], "*");
  auto head = test::httpRequest(base, false, "HEAD", "/health");
  // HEAD is not treated as GET here: it gets a 404, while TRACE on the next request is answered
  // like a GET of health.
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.body, "");
  auto trace = test::httpRequest(base + 1, true, "TRACE", "/health");
  EXPECT_EQ(trace.status, 200);
  EXPECT_EQ(trace.body, R"({"data":{"ok":true},"success":true})");
  auto post = test::httpRequest(base, false, "POST", "/health");
  EXPECT_EQ(post.status, 404);
  EXPECT_EQ(post.body, "404 not found");
  // A GET of /ws without upgrade headers answers 400 on both listeners, still with the CORS
  // header.
  for (bool tls : {false, true}) {
    auto plainWs = test::httpRequest(tls ? base + 1 : base, tls, "GET", "/ws");
    EXPECT_EQ(plainWs.status, 400);
    EXPECT_EQ(plainWs.headers["access-control-allow-origin"], "*");
  }
}

std::string lowerCase(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The headers every answer carries, and none naming the server's library.
void expectCommonHeaders(const std::string &rawAnswer) {
  // Only the head up to the blank line is searched, lowercased so names and values match in any
  // case; each pattern starts with CRLF so it matches the start of a header line.
  auto head = lowerCase(rawAnswer.substr(0, rawAnswer.find("\r\n\r\n")));
  for (const char *header :
       {"\r\nx-frame-options: sameorigin", "\r\nx-content-type-options: nosniff",
        "\r\nx-xss-protection: 1; mode=block", "\r\naccess-control-allow-origin: *"})
    EXPECT_NE(head.find(header), std::string::npos) << header << " in " << head;
  EXPECT_EQ(head.find("beast"), std::string::npos) << head;
  EXPECT_EQ(head.find("boost"), std::string::npos) << head;
}

// A complete version-13 upgrade request; appended after Host, it makes the server answer 101.
const std::string upgradeHeaders = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n";

TEST_F(RouterTest, PlainWsGetIsClosedAndEveryAnswerHasTheCommonHeaders) {
  auto o = options();
  o.idleTimeout = 30s; // only the answer itself may close these connections
  start(certificate_, o);
  test::RawClient plainGet(base);
  // No upgrade headers: the router answers 400 and then closes the connection itself.
  plainGet.send("GET /ws HTTP/1.1\r\nHost: localhost\r\n\r\n");
  auto refused = plainGet.readUntil("\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
  EXPECT_TRUE(plainGet.closedByPeer()) << "a plain GET of /ws is answered and closed";

  test::RawClient unreadable(base);
  // A line with no colon makes the request unparseable, yet the 400 answer still carries the
  // common headers.
  unreadable.send("GET /health HTTP/1.1\r\nHost: localhost\r\nNot a header\r\n\r\n");
  auto bad = unreadable.readUntil("\r\n\r\n");
  EXPECT_TRUE(bad.starts_with("HTTP/1.1 400")) << bad;
  expectCommonHeaders(bad);

  test::RawClient upgrade(base);
  // The switching answer must carry them as well.
  upgrade.send("GET /ws HTTP/1.1\r\nHost: localhost\r\n" + upgradeHeaders + "\r\n");
  auto switched = upgrade.readUntil("\r\n\r\n");
  EXPECT_TRUE(switched.starts_with("HTTP/1.1 101")) << switched;
  expectCommonHeaders(switched);
}

// A page whose own name was pointed at this machine (DNS rebinding) names
// itself in both Host and Origin; it must not pass for our own page.
TEST_F(RouterTest, OnlyHostsNamingThisServerMayOpenTheWebSocket) {
  start();
  auto port = std::to_string(base);
  // The machine's own names; its last one must be admitted like the loopback names.
  auto own = OriginPolicy::machineHostNames();
  ASSERT_FALSE(own.empty());
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {"evil.example:" + port, "http://evil.example:" + port, 403},
      {"evil.example:" + port, std::nullopt, 403},
      {"192.168.1.20.evil.example:" + port, "http://192.168.1.20.evil.example:" + port, 403},
      {"localhost:" + port, "http://localhost:" + port, 101},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 101},
      {"[::1]:" + port, "http://[::1]:" + port, 101},
      {own.back() + ":" + port, "http://" + own.back() + ":" + port, 101},
      {"evil.example:" + port, "https://quorvex.ai", 403},
  };
  for (const auto &c : cases) {
    // A fresh connection per case, since a refused upgrade may end the connection.
    test::RawClient client(base);
    client.send("GET /ws HTTP/1.1\r\nHost: " + c.host + "\r\n" +
                (c.origin ? "Origin: " + *c.origin + "\r\n" : std::string()) + upgradeHeaders +
                "\r\n");
    auto answer = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << c.host << "\n"
                                                                            << answer;
  }
  EXPECT_TRUE(log.contains("Refused a WebSocket connection from origin: http://evil.example:" +
                           port + ", host: evil.example:" + port));
  // The public routes stay public whatever the Host.
  test::RawClient health(base);
  // Connection: close keeps this check from depending on keep-alive.
  health.send("GET /health HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(health.readUntil("\r\n").starts_with("HTTP/1.1 200"));
}

TEST_F(RouterTest, BroadcastReachesClientsOfBothListenersInTurn) {
  start();
  test::WsClient plain(base, false);
  test::WsClient secure(base + 1, true);
  // Connections register asynchronously, so the count is polled until both are in.
  ASSERT_TRUE(test::eventually([&] { return sockets() == 2; }));
  broadcast("first");
  auto expected = ClipboardTextEvent("id", {"first"}).toJson();
  for (auto *client : {&plain, &secure}) {
    auto text = client->readText();
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"id":"id","payload":{"text":"first"},"type":null,"wsEventType":"clipboard-text-event"})");
  }
  // Closing is noticed asynchronously too; the second broadcast waits until only the secure client
  // is counted.
  plain.close();
  ASSERT_TRUE(test::eventually([&] { return sockets() == 1; }));
  broadcast("second");
  auto text = secure.readText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("second"), std::string::npos);
}

// A client's texts wait for the main thread bounded: its connection stops
// reading while too many of them are held, and reads on as they are let go.
TEST_F(RouterTest, AClientFloodStopsReadingUntilItsTextsAreHandled) {
  auto o = options();
  // At most four texts may wait unreleased before the connection stops reading.
  o.maxWaitingClientMessages = 4;
  start(certificate_, o);
  // Though declared on the test's stack, it is only touched inside server.run.
  std::vector<ClientText> held; // on the server thread
  Subscription holding;
  server.run([&] {
    holding = router->clientMessages().subscribe(
        [&held](const ClientText &message) { held.push_back(message); });
  });
  auto heldCount = [&] { return server.run([&] { return held.size(); }); };
  test::WsClient client(base, false);
  for (int i = 0; i < 40; ++i)
    client.sendText("text " + std::to_string(i));
  ASSERT_TRUE(test::eventually([&] { return heldCount() == 4; }));
  // Nothing more is read while all four are held (an absence: given time).
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(heldCount(), 4u);
  // The fixture's subscriber saw only the same four, so reading, not delivery, is what stopped.
  EXPECT_EQ(receivedTexts().size(), 4u);
  // Each round waits for four more held texts, then resets every receipt held so far; for released
  // = 8 it waits until twelve are held, and ten rounds cover all forty.
  for (std::size_t released = 0; released < 40; released += 4) {
    ASSERT_TRUE(test::eventually([&] { return heldCount() == released + 4; }))
        << heldCount() << " after " << released;
    server.run([&] {
      for (auto &message : held)
        message.receipt.reset();
    });
  }
  // All forty arrive, in the order sent.
  auto texts = receivedTexts();
  ASSERT_EQ(texts.size(), 40u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(texts[static_cast<std::size_t>(i)], "text " + std::to_string(i));
  // Cancelled and cleared on the server thread before held and holding leave scope.
  server.run([&] {
    holding.cancel();
    held.clear();
  });
}

// The log shows the first 1000 characters of a client's message with its
// length, and a client cannot start a log line of its own.
TEST_F(RouterTest, ClientMessagesAreLoggedCutAndEscaped) {
  start();
  test::WsClient client(base, false);
  // The newline would start a log line of its own and the escape sequence would reach a terminal;
  // both must appear escaped.
  std::string forged = "hello\n2026-01-01 00:00:00 [E] forged line\x1b[2J";
  client.sendText(forged);
  std::string big(1 << 20, 'y');
  client.sendText(big);
  client.sendBinary(std::vector<unsigned char>(100000, 7));
  client.sendText("last");
  // Three texts: the forged one, the large one and "last"; the binary message is not forwarded.
  ASSERT_TRUE(test::eventually([&] { return receivedTexts().size() == 3; }));
  EXPECT_EQ(receivedTexts()[0], forged) << "the text itself goes on unchanged";
  EXPECT_TRUE(log.contains("ws got event: hello\\n2026-01-01 00:00:00 [E] forged line\\x1b[2J\n"));
  EXPECT_FALSE(log.contains("\n2026-01-01 00:00:00 [E] forged line"));
  // A 1 MiB text appears as its first 1000 characters plus its full length.
  EXPECT_TRUE(
      log.contains("ws got event: " + std::string(1000, 'y') + "... (1048576 bytes in all)\n"));
  EXPECT_TRUE(log.contains("... (100000 bytes in all)\n"));
  // Over a megabyte sent, yet the whole log stays under 10000 bytes.
  EXPECT_LT(log.text().size(), 10000u);
}

// A failure inside a handler on the server thread is logged; the server
// keeps answering and the connection keeps working.
TEST_F(RouterTest, AFailingHandlerDoesNotEndTheServer) {
  start();
  Subscription failing;
  server.run([&] {
    failing = router->clientMessages().subscribe([](const ClientText &message) {
      // Only "break" throws; the fixture's subscriber still gets it, so "after" is the second
      // received text.
      if (message.text == "break")
        throw std::runtime_error("subscriber broke");
    });
  });
  test::WsClient client(base, false);
  client.sendText("break");
  ASSERT_TRUE(test::eventually(
      [&] { return log.contains("Failed to handle a server event: subscriber broke"); }));
  client.sendText("after");
  ASSERT_TRUE(test::eventually([&] { return receivedTexts().size() == 2; }));
  EXPECT_EQ(receivedTexts()[1], "after");
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/health").status, 200);
  EXPECT_EQ(test::httpRequest(base + 1, true, "GET", "/health").status, 200);
  server.run([&] { failing.cancel(); });
}

// Connections beyond the cap are closed at once and counted in one line.
TEST_F(RouterTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  auto o = options();
  // Six connections admitted; the long idle time keeps them open, and refusals within 200 ms are
  // told in one line.
  o.maxConnections = 6;
  o.idleTimeout = 30s;
  o.refusalLogInterval = 200ms;
  start(certificate_, o);
  std::vector<std::unique_ptr<test::RawClient>> admitted;
  for (int i = 0; i < 6; ++i) {
    admitted.push_back(std::make_unique<test::RawClient>(base));
    admitted.back()->send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // The read stops at the end of the health body, leaving each admitted connection open.
    ASSERT_NE(admitted.back()->readUntil("true}").find("200 OK"), std::string::npos);
  }
  for (int i = 0; i < 5; ++i) {
    test::RawClient excess(base);
    // Each connection over the cap is closed within two seconds without being answered.
    EXPECT_TRUE(excess.closedByPeer(2s)) << "connection " << i << " over the cap";
  }
  ASSERT_TRUE(test::eventually([&] { return log.contains("Refused 5 connections"); }));
  // Five refusals inside one interval give a single log line.
  EXPECT_EQ(log.count("Refused "), 1u);
  // Freeing one admitted connection must free a place; the probe asks to close, so each try leaves
  // no connection behind.
  admitted.pop_back();
  EXPECT_TRUE(test::eventually(
      [&] {
        test::RawClient again(base);
        again.send("GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        return again.readUntil("true}", 1s).find("200 OK") != std::string::npos;
      },
      5s))
      << "a closed connection frees its place";
}

// Peers that never finish a TLS handshake hold little, and not for long.
TEST_F(RouterTest, PendingHandshakesAreCappedAndTimed) {
  auto o = options();
  // The long timeout means only the cap can close these silent peers.
  o.maxPendingHandshakes = 3;
  o.handshakeTimeout = 30s;
  start(certificate_, o);
  std::vector<std::unique_ptr<test::RawClient>> silent;
  for (int i = 0; i < 3; ++i)
    silent.push_back(std::make_unique<test::RawClient>(base + 1));
  // Accepted in order: once the fourth is refused, the three hold their places.
  test::RawClient fourth(base + 1);
  EXPECT_TRUE(fourth.closedByPeer(2s));
  EXPECT_FALSE(silent[0]->closedByPeer(200ms)) << "within its handshake time";
  // Once the silent peers are gone, a full TLS request succeeds again.
  silent.clear();
  EXPECT_EQ(test::httpRequest(base + 1, true, "GET", "/health").status, 200);
}

TEST_F(RouterTest, AHandshakeThatNeverEndsIsClosedAfterItsTimeOut) {
  auto o = options();
  // A short timeout, so a peer that sends nothing is closed well within the five seconds allowed.
  o.handshakeTimeout = 300ms;
  start(certificate_, o);
  test::RawClient silent(base + 1);
  EXPECT_TRUE(silent.closedByPeer(5s));
}

TEST_F(RouterTest, ClientTextsGoToClientMessagesAndBinaryIsOnlyLogged) {
  start();
  test::WsClient client(base, false);
  // Binary data is logged as its byte values but never forwarded; only the text reaches the
  // subscriber.
  client.sendBinary({1, 2, 3});
  client.sendText(R"({"id":"x"})");
  ASSERT_TRUE(test::eventually([&] { return receivedTexts().size() == 1; }));
  EXPECT_EQ(receivedTexts()[0], R"({"id":"x"})");
  EXPECT_TRUE(log.contains("ws got event: [1, 2, 3]"));
  EXPECT_TRUE(log.contains(R"(ws got event: {"id":"x"})"));
}

TEST_F(RouterTest, ForeignOriginRefusedOwnAndVendorPagesAccepted) {
  start();
  int status = 0;
  // The refused upgrade is reported through status as 403.
  test::WsClient foreign(base, false, "https://attacker.example", &status);
  EXPECT_FALSE(foreign.connected());
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(log.contains("Refused a WebSocket connection from origin: https://attacker.example"));
  test::WsClient own(base, false, "http://localhost:" + std::to_string(base));
  EXPECT_TRUE(own.connected());
  test::WsClient vendor(base + 1, true, "https://quorvex.ai");
  EXPECT_TRUE(vendor.connected());
  // A client sending no Origin header is admitted.
  test::WsClient noBrowser(base, false);
  EXPECT_TRUE(noBrowser.connected());
}

TEST_F(RouterTest, AClientThatStopsReadingIsDroppedOthersGetEverything) {
  auto o = options();
  start(certificate_, o);
  test::RawClient stuck(base, 4096);
  stuck.send("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  ASSERT_NE(stuck.readUntil("\r\n\r\n").find("101"), std::string::npos);
  test::WsClient reader(base, false);
  ASSERT_TRUE(test::eventually([&] { return sockets() == 2; }));
  // Large messages fill the unread connection's buffers until the router drops it; at most 2000
  // are tried.
  std::string big(200000, 'a');
  int sent = 0;
  int read = 0;
  // Keep broadcasting (reading along) until the stuck client has been dropped.
  while (sockets() == 2 && sent < 2000) {
    broadcast(big + std::to_string(sent++));
    auto text = reader.readText();
    ASSERT_TRUE(text);
    // The suffix counters check that the reading client gets every broadcast, in order, while the
    // other one is stuck.
    EXPECT_NE(text->find(big + std::to_string(read++)), std::string::npos);
  }
  EXPECT_EQ(sockets(), 1u);
  EXPECT_TRUE(log.contains("Closed a WebSocket client that stopped reading"));
  broadcast("after");
  auto text = reader.readText();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("after"), std::string::npos);
  EXPECT_TRUE(stuck.closedByPeer());
}

TEST_F(RouterTest, AMessageLargerThanTheLimitClosesWithMessageTooBig) {
  auto o = options();
  // One byte over this limit must end the connection with close code 1009 and forward nothing.
  o.maxClientMessageBytes = 1000;
  start(certificate_, o);
  test::NodeRun node("ws://127.0.0.1:" + std::to_string(base) + "/ws --send-bytes 1001");
  auto lines = node.rest();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "close 1009");
  EXPECT_TRUE(log.contains("Closed a WebSocket client whose message was larger than 1000 bytes"));
  EXPECT_TRUE(receivedTexts().empty());
}

TEST_F(RouterTest, DeflateClientReceivesBroadcastsAndSends) {
  start();
  // Over TLS, the Node client reports its opening with the negotiated extensions, sends hello and
  // expects two messages.
  test::NodeRun node("wss://127.0.0.1:" + std::to_string(base + 1) + "/ws --expect 2 --send hello");
  auto open = node.nextLine();
  ASSERT_TRUE(open);
  EXPECT_NE(open->find("permessage-deflate"), std::string::npos) << *open;
  ASSERT_TRUE(test::eventually([&] { return receivedTexts().size() == 1; }));
  EXPECT_EQ(receivedTexts()[0], "hello");
  std::vector<float> block(1024, 0.25f);
  server.run([&] {
    router->broadcast(AudioDataEvent("a", {AudioType::MIC, block}).toJson());
    router->broadcast(KeydownEvent("k", {KeyEventType::UP}).toJson());
  });
  auto first = node.nextLine();
  ASSERT_TRUE(first);
  EXPECT_TRUE(
      first->starts_with(R"(message {"id":"a","payload":{"audioType":"mic","data":[0.25,)"));
  EXPECT_EQ(
      node.nextLine(),
      R"(message {"id":"k","payload":{"keyEventType":"up"},"type":null,"wsEventType":"keydown-event"})");
  // After its two expected messages the client closes normally with 1000.
  EXPECT_EQ(node.nextLine(), "close 1000");
}

TEST_F(RouterTest, HttpOnlyWithoutCertificate) {
  // Without a certificate the plain port serves the routes the TLS listener had: check answers and
  // the index gives 404; base+1 is never bound.
  ASSERT_EQ(start(std::nullopt, options()), base);
  EXPECT_TRUE(log.contains("Started http only server on port: " + std::to_string(base)));
  EXPECT_FALSE(log.contains("Using secure connection"));
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/check").status, 200);
  EXPECT_EQ(test::httpRequest(base, false, "GET", "/").status, 404);
  EXPECT_TRUE(test::portIsFree(base + 1));
  test::WsClient client(base, false);
  EXPECT_TRUE(client.connected());
}

TEST_F(RouterTest, IdleKeepAliveConnectionsAreClosed) {
  auto o = options();
  // After the answer, 50 ms of silence closes a keep-alive connection.
  o.idleTimeout = 50ms;
  start(certificate_, o);
  test::RawClient client(base);
  client.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_NE(client.readUntil("\"success\":true}").find("200 OK"), std::string::npos);
  EXPECT_TRUE(client.closedByPeer());
}

TEST_F(RouterTest, StopClosesListenersAndConnections) {
  start();
  test::WsClient client(base + 1, true);
  ASSERT_TRUE(test::eventually([&] { return sockets() == 1; }));
  server.run([&] { router->stop(); });
  EXPECT_TRUE(log.contains("Server stopped"));
  // The read fails and a close code is recorded, so the server closed the connection rather than
  // the read timing out.
  EXPECT_FALSE(client.readText(5s));
  EXPECT_TRUE(client.closeCode()) << "the server ended the connection (not a read time-out)";
  EXPECT_TRUE(test::portIsFree(base));
  EXPECT_TRUE(test::portIsFree(base + 1));
}

TEST_F(RouterTest, FirstPortTakenMovesBothUp) {
  test::PortBlocker blocker(base);
  ASSERT_TRUE(blocker.ok());
  // One failed try on base, then the pair moves up by one: http on base+1, https on base+2.
  EXPECT_EQ(start(), base + 1);
  EXPECT_EQ(log.count("Failed to listen to "), 1u);
  EXPECT_TRUE(log.contains("Failed to listen to " + std::to_string(base) + ", reason: "));
  EXPECT_TRUE(log.contains(", retrying..."));
  EXPECT_TRUE(log.contains("Started http server on port: " + std::to_string(base + 1)));
  EXPECT_TRUE(log.contains("Started https server on port: " + std::to_string(base + 2)));
  EXPECT_EQ(test::httpRequest(base + 2, true, "GET", "/health").status, 200);
}

TEST_F(RouterTest, SecurePortTakenClosesHttpAndTriesAgain) {
  test::PortBlocker blocker(base + 1);
  ASSERT_TRUE(blocker.ok());
  // First try: http binds base, https fails on base+1, logged as a failure of base, and http is
  // closed again; second try: http on base+1 fails; third try: base+2 and base+3.
  EXPECT_EQ(start(), base + 2);
  auto text = log.text();
  auto at = [&](const std::string &line) { return text.find(line); };
  auto b = [&](int offset) { return std::to_string(base + offset); };
  ASSERT_NE(at("Started http server on port: " + b(0)), std::string::npos);
  ASSERT_NE(at("Failed to listen to " + b(0) + ", reason: "), std::string::npos);
  ASSERT_NE(at("Failed to listen to " + b(1) + ", reason: "), std::string::npos);
  EXPECT_LT(at("Started http server on port: " + b(0)), at("Failed to listen to " + b(0)));
  EXPECT_LT(at("Failed to listen to " + b(0)), at("Failed to listen to " + b(1)));
  EXPECT_NE(at("Started http server on port: " + b(2)), std::string::npos);
  EXPECT_NE(at("Started https server on port: " + b(3)), std::string::npos);
  EXPECT_TRUE(test::portIsFree(base)) << "the first try's HTTP listener was closed again";
}

TEST_F(RouterTest, EveryPortTakenFailsAfterTenTries) {
  std::vector<std::unique_ptr<test::PortBlocker>> blockers;
  // Blocking base through base+9 makes all ten tries fail, each logging retrying.
  for (int p = base; p < base + 10; ++p) {
    blockers.push_back(std::make_unique<test::PortBlocker>(p));
    ASSERT_TRUE(blockers.back()->ok());
  }
  // The error names the range from the first http port to the last https port, base+10.
  std::string expected =
      "Failed to listen to " + std::to_string(base) + " ~ " + std::to_string(base + 10);
  try {
    start();
    FAIL() << "start should fail";
  } catch (const std::exception &e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
  EXPECT_EQ(log.count("retrying..."), 10u);
  EXPECT_TRUE(log.contains(expected + "\n"));
  EXPECT_TRUE(test::portIsFree(base + 10)) << "no listener left open";
}

TEST_F(RouterTest, TheRealPortsWhenFree) {
  // These fixed ports are used only when both are free, so a busy machine skips the test rather
  // than failing it.
  if (!test::portIsFree(1357) || !test::portIsFree(1358))
    GTEST_SKIP() << "1357 or 1358 is in use on this machine";
  auto o = options();
  o.port = 1357;
  o.securePort = 1358;
  ASSERT_EQ(start(certificate_, o), 1357);
  EXPECT_EQ(test::httpRequest(1357, false, "GET", "/health").status, 200);
  EXPECT_EQ(test::httpRequest(1358, true, "GET", "/health").status, 200);
}

} // namespace
} // namespace qv
