#pragma once
// The Windows command interpreter's full path. Windows only.

#include <filesystem>

namespace qv {

// %ComSpec% when it names an existing file by a full path, else cmd.exe in the
// system folder. Never the bare name "cmd.exe", which Windows would look up in
// the program's own folder and the current folder first.
std::filesystem::path commandInterpreter();

} // namespace qv
