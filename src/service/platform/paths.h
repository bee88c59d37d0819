#pragma once
// The user's known folders. On Windows they are the Documents and
// LocalAppData known folders; on Linux the XDG locations that Qt's standard
// paths also use. Tests point HOME (and the XDG variables) at a temporary
// folder to move them.

#include <filesystem>

namespace qv {

// FOLDERID_Documents on Windows; XDG_DOCUMENTS_DIR or ~/Documents on Linux.
std::filesystem::path documentsFolder();
// FOLDERID_LocalAppData on Windows; XDG_DATA_HOME or ~/.local/share on Linux.
std::filesystem::path localAppDataFolder();

} // namespace qv
