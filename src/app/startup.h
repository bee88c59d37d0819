#pragma once
// The companion's start-up, step by step: one running copy, the window, the
// host facilities (native bridge, hot keys, notifications, settings store),
// then the root component in the window.

namespace qv {

// Runs the application; the process's exit code.
int runApplication(int argc, char **argv);

} // namespace qv
