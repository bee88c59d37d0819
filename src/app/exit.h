#pragma once
// The "Exit" action of the tray menu and the main screen: the process ends at
// once with exit code 0. Nothing is stopped first (server thread, captures);
// only the main thread's log entries still queued for the file are written,
// for at most `flushLimit`, so the last lines before an exit are not lost.

#include <chrono>

namespace qv {

class FileLoggerOutput;

inline constexpr std::chrono::milliseconds exitFlushLimit{1000};

// Writes the queued entries of `output` to its file, waiting at most `limit`.
// True when they were written in time.
bool flushLogQueue(FileLoggerOutput &output, std::chrono::milliseconds limit = exitFlushLimit);

// Flushes the main thread's log queue, then ends the process with code 0.
[[noreturn]] void exitProcess();

} // namespace qv
