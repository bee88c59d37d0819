#pragma once
// Qt helpers for tests: the one application object, a wait that pumps Qt's
// events until a condition holds, and a tiny HTTP server with canned answers.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

inline QCoreApplication &qtApp() {
  static int argc = 1;
  static char name[] = "shell_service_tests";
  static char *argv[] = {name, nullptr};
  static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return *app;
}

// Pumps Qt's events until `done` holds. The deadline only keeps a broken test
// from hanging; no test relies on it.
inline bool pumpUntil(const std::function<bool()> &done, int guardMs = 20000) {
  QDeadlineTimer guard(guardMs);
  while (!done()) {
    if (guard.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Answers every request on 127.0.0.1 with the present canned answer, or never
// answers while stalled. Records each request line.
class TestHttpServer {
public:
  TestHttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { accept(); });
  }

  void answer(int status, const QByteArray &body,
              const QByteArray &contentType = "application/json") {
    stalled_ = false;
    response_ = "HTTP/1.1 " + QByteArray::number(status) +
                " Canned\r\nContent-Type: " + contentType +
                "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
  }
  void stall() { stalled_ = true; }

  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  const std::vector<std::string> &requests() const { return requests_; }

private:
  void accept() {
    while (QTcpSocket *socket = server_.nextPendingConnection()) {
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        *buffer += socket->readAll();
        auto end = buffer->indexOf("\r\n\r\n");
        if (end < 0 || buffer->isEmpty())
          return;
        requests_.push_back(buffer->left(buffer->indexOf("\r\n")).toStdString());
        buffer->clear();
        if (stalled_)
          return;
        socket->write(response_);
        socket->disconnectFromHost();
      });
    }
  }

  QTcpServer server_;
  QByteArray response_;
  bool stalled_ = false;
  std::vector<std::string> requests_;
};

} // namespace qv::test
