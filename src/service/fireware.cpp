/*
 * Runs the firewall repair script as a child process and turns everything it prints into log
 * lines. fixFireware deploys the assets, asks for the app directory and hands repairCommand's
 * result to runScript. runScript wires the QProcess signals to one decoder per output stream and
 * to a Completer, starts the process and awaits the Completer. The Completer is completed when the
 * process finishes and failed when it cannot start, and the process deletes itself later on either
 * of those two signals.
 */
#include "service/fireware.h"

#include "service/logger.h"
#include "service/utf8_decoder.h"

#include <QProcess>

#include <memory>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qv {

namespace fs = std::filesystem;

namespace {

// Turns one output stream of the script into text, piece by piece. Invalid
// bytes become U+FFFD so nothing the script says is lost. On Windows a piece
// is first read in the console's code page, in which cmd.exe writes.
class ScriptOutputDecoder {
public:
  // A piece the console code page reads without error is returned converted; otherwise, and always
  // off Windows, it goes to the UTF-8 decoder kept for this stream.
  std::string decode(const QByteArray &piece) {
#ifdef _WIN32
    if (auto text = fromConsoleCodePage(piece))
      return *text;
#endif
    return utf8_.decode(std::string_view(piece.constData(), piece.size()));
  }
  // Flushes the UTF-8 decoder at the end of the stream; the finished handler calls it after the
  // last pieces are read.
  std::string finish() {
    return utf8_.finish();
  }

private:
#ifdef _WIN32
  static std::optional<std::string> fromConsoleCodePage(const QByteArray &piece) {
    UINT codePage = GetOEMCP();
    // An empty piece, or a console that already uses UTF-8, is left to the UTF-8 decoder.
    if (piece.isEmpty() || codePage == CP_UTF8)
      return std::nullopt;
    // This first call only measures the wide text; with MB_ERR_INVALID_CHARS it gives 0 on any
    // byte the code page does not define, so such a piece falls back too.
    int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, piece.constData(),
                                   static_cast<int>(piece.size()), nullptr, 0);
    if (size <= 0)
      return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, piece.constData(),
                        static_cast<int>(piece.size()), wide.data(), size);
    // The wide text reaches UTF-8 through QString.
    return QString::fromStdWString(wide).toStdString();
  }
#endif
  Utf8Decoder utf8_;
};

struct ScriptExit {
  int code = 0;
  bool crashed = false;
};

// Starts `command`, logs standard output at info and standard error at error
// level as the pieces arrive, and completes with the exit code.
Task<ScriptExit> runScript(const RepairCommand &command, Logger &logger) {
  // Completed by the finished handler or failed by the start-failure handler; the lambdas hold
  // copies of it.
  Completer<ScriptExit> done;
  // Not parented: it lives until deleteLater in one of those two handlers, and each connection
  // uses it as context, so the handlers go with it.
  auto *process = new QProcess();
  // Each decoder is shared by its stream's readyRead handler and the finished handler.
  auto out = std::make_shared<ScriptOutputDecoder>();
  auto err = std::make_shared<ScriptOutputDecoder>();
  auto logOut = [process, out, &logger] {
    if (auto text = out->decode(process->readAllStandardOutput()); !text.empty())
      logger.info(text);
  };
  auto logErr = [process, err, &logger] {
    if (auto text = err->decode(process->readAllStandardError()); !text.empty())
      logger.error(text);
  };
  QObject::connect(process, &QProcess::readyReadStandardOutput, process, logOut);
  QObject::connect(process, &QProcess::readyReadStandardError, process, logErr);
  // Only a start failure ends the task here; other errors are ignored and the result comes from
  // finished.
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, done](QProcess::ProcessError error) mutable {
                     if (error != QProcess::FailedToStart)
                       return;
                     done.fail(std::runtime_error("Failed to start " +
                                                  process->program().toStdString() + ": " +
                                                  process->errorString().toStdString()));
                     process->deleteLater();
                   });
  QObject::connect(process, &QProcess::finished, process,
                   [process, done, out, err, logOut, logErr,
                    &logger](int code, QProcess::ExitStatus status) mutable {
                     // Output that arrived after the last readyRead is read before the decoders
                     // are flushed, so each stream's log keeps the script's order.
                     logOut();
                     logErr();
                     if (auto rest = out->finish(); !rest.empty())
                       logger.info(rest);
                     if (auto rest = err->finish(); !rest.empty())
                       logger.error(rest);
                     // After a crash the exit code means nothing, so the result carries the flag
                     // as well.
                     bool crashed = status == QProcess::CrashExit;
                     if (crashed)
                       logger.error("The repair script ended abnormally: " +
                                    process->errorString().toStdString());
                     done.complete(ScriptExit{code, crashed});
                     process->deleteLater();
                   });

  QStringList arguments;
  for (const auto &argument : command.arguments)
    arguments << QString::fromStdString(argument);
  process->setProgram(QString::fromStdString(command.program));
  process->setArguments(arguments);
#ifdef _WIN32
  // Windows only: raw text Qt adds to the command line after the arguments.
  process->setNativeArguments(QString::fromStdString(command.commandLineTail));
#endif
  // An empty directory leaves the script in the current one.
  if (!command.workingDirectory.empty())
    process->setWorkingDirectory(QString::fromStdString(command.workingDirectory));
  process->start(QIODevice::ReadWrite);
  // The script gets no input: a script that asks for some reads the end at once.
  process->closeWriteChannel();
  co_return co_await done.task();
}

} // namespace

Task<bool> fixFireware(FirewallRepairOptions options) {
  Logger &logger = options.logger ? *options.logger : threadLogger();
  logger.info("Fixing fireware...");
  AssetService assets(logger, options.place ? *options.place : AssetPlace::running());
  co_await assets.ensureCopiedAssets();
  auto appDir = co_await assets.getAppDir();
  // The repair command depends on the directory the assets were copied into, so deployment is
  // awaited first.
  auto ended = co_await runScript(repairCommand(appDir), logger);
  logger.info("Fixing fireware done with exit code: " + std::to_string(ended.code));
  // True only for a normal exit with code 0; a crash reported with code 0 still counts as a
  // failure.
  co_return ended.code == 0 && !ended.crashed;
}

} // namespace qv
