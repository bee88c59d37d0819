#pragma once
// One running copy per user: the first copy listens on a local socket named
// after the instance key (a named pipe "\\.\pipe\quorvex_ai" on Windows, a
// socket in the user's runtime folder on Linux); a later copy hands its
// arguments to it as one UTF-8 JSON array of strings and ends. The first copy
// brings its window to the front for every message that is a list.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <iosfwd>

namespace qv {

class SingleInstance : public QObject {
  Q_OBJECT

public:
  static constexpr const char *defaultKey = "quorvex_ai";
  static constexpr qsizetype messageLimit = 16 * 1024;

  struct Options {
    QString key = defaultKey;
    // How long a later copy waits for the first copy to answer and take its
    // message.
    std::chrono::milliseconds answerLimit{1000};
    // Where listener errors go (standard error by default).
    std::ostream *errors = nullptr;
  };

  SingleInstance();
  explicit SingleInstance(Options options);

  // The local socket's name: the key on Windows, "<runtime folder>/<key>" on Linux.
  static QString serverName(const QString &key);

  // Hands `arguments` to a copy that answers; true when one answered (this
  // copy then ends). Write errors after the copy answered are ignored.
  bool handOver(const QStringList &arguments);

  // Listens for later copies. A socket left behind by a copy that crashed
  // (nobody answers on it) is removed first. Prints "Pipe create failed" and
  // answers false when no listener can be made.
  bool listen();
  bool isListening() const { return server_.isListening(); }

signals:
  // A later copy started (its arguments are not used).
  void activationRequested(const QStringList &arguments);

private:
  void accept();
  void handleMessage(const QByteArray &message);
  void reportError(const QString &error);

  Options options_;
  QString name_;
  QLocalServer server_;
};

} // namespace qv
