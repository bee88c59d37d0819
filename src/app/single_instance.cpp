/*
 * Implements the single-running-copy handshake over a local socket. A later copy's handOver
 * connects, writes its arguments as one compact JSON array and disconnects. The first copy's
 * listen accepts connections; each one's bytes are gathered until the peer disconnects, then
 * parsed in handleMessage, which emits activationRequested. Each connection's buffer and overflow
 * flag are shared by its two lambdas, and the disconnect is what marks a message as complete.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>

#include <boost/json/parse.hpp>

#include <iostream>
#include <memory>

namespace qv {

SingleInstance::SingleInstance() : SingleInstance(Options{}) {}

SingleInstance::SingleInstance(Options options)
    : options_(std::move(options)), name_(serverName(options_.key)) {
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::serverName(const QString &key) {
#ifdef Q_OS_WIN
  return key;
#else
  // Falls back to the temp folder when Qt reports no runtime folder; for example, key quorvex_ai
  // gives "<temp>/quorvex_ai".
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty())
    folder = QDir::tempPath();
  return folder + "/" + key;
#endif
}

bool SingleInstance::handOver(const QStringList &arguments) {
  QLocalSocket socket;
  socket.connectToServer(name_, QIODevice::WriteOnly);
  // False means no first copy accepted the connection within answerLimit, so this copy goes on to
  // become the first.
  if (!socket.waitForConnected(int(options_.answerLimit.count())))
    return false;
  QJsonArray list;
  for (const auto &argument : arguments)
    list.append(argument);
  socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
  socket.waitForBytesWritten(int(options_.answerLimit.count()));
  socket.disconnectFromServer();
  // The disconnect may already be complete; the code waits only while the socket is still
  // connected.
  if (socket.state() != QLocalSocket::UnconnectedState)
    socket.waitForDisconnected(int(options_.answerLimit.count()));
  return true;
}

bool SingleInstance::listen() {
  // Only the current user may connect to the socket.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (server_.listen(name_))
    return true;
  if (server_.serverError() == QAbstractSocket::AddressInUseError) {
    // Either a copy that started at the same moment, or a socket left behind.
    QLocalSocket probe;
    probe.connectToServer(name_);
    bool answered = probe.waitForConnected(int(options_.answerLimit.count()));
    probe.abort();
    // A name that is in use but does not answer is taken as left behind, removed and listened on
    // again. When the owner answers, it is left alone and listen fails.
    if (!answered && QLocalServer::removeServer(name_) && server_.listen(name_))
      return true;
  }
  (options_.errors ? *options_.errors : std::cerr) << "Pipe create failed" << std::endl;
  return false;
}

void SingleInstance::accept() {
  // Takes every pending connection, since one newConnection signal may stand for several.
  while (QLocalSocket *socket = server_.nextPendingConnection()) {
    auto buffer = std::make_shared<QByteArray>();
    auto overflow = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, overflow] {
      if (*overflow)
        return;
      *buffer += socket->readAll();
      // Once the buffer passes the limit, the flag stops further reading and keeps the disconnect
      // handler from parsing.
      if (buffer->size() > messageLimit) {
        *overflow = true;
        buffer->clear();
        reportError("message longer than " + QString::number(messageLimit) + " bytes");
        socket->abort();
      }
    });
    connect(socket, &QLocalSocket::disconnected, socket, [this, socket, buffer, overflow] {
      if (!*overflow) {
        *buffer += socket->readAll();
        handleMessage(*buffer);
      }
      socket->deleteLater();
    });
  }
}

void SingleInstance::handleMessage(const QByteArray &message) {
  // The limit is checked again because the final read at disconnect can push the buffer past it.
  if (message.size() > messageLimit) {
    reportError("message longer than " + QString::number(messageLimit) + " bytes");
    return;
  }
  boost::system::error_code error;
  auto value = boost::json::parse(std::string_view(message.constData(), message.size()), error);
  if (error) {
    reportError("invalid JSON: " + QString::fromStdString(error.message()));
    return;
  }
  // Valid JSON that is not an array is dropped without a report; inside an array, non-string items
  // are skipped, so ["a", 1] gives the list "a".
  if (!value.is_array())
    return;
  QStringList arguments;
  for (const auto &item : value.as_array())
    if (item.is_string())
      arguments.append(
          QString::fromUtf8(item.as_string().data(), qsizetype(item.as_string().size())));
  emit activationRequested(arguments);
}

void SingleInstance::reportError(const QString &error) {
  (options_.errors ? *options_.errors : std::cerr)
      << "[MultiInstanceHandler]: ERROR: " << error.toStdString() << std::endl;
}

} // namespace qv
