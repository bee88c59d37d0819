#include "service/platform/paths.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

std::filesystem::path environmentPath(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

// The folder that the older shell function reports for a CSIDL: it follows
// folder redirection as the known folders do.
std::filesystem::path shellFolder(int csidl) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
    return {};
  return path;
}

// The known folders agree with the folders Windows reports elsewhere. The
// Documents folder is compared with the shell's own answer, not with
// %USERPROFILE%\Documents: redirection (to a server, to a synced folder)
// moves it anywhere.
TEST(KnownFoldersTest, DocumentsAndLocalAppDataAreTheUsersFolders) {
  auto documents = documentsFolder();
  auto localAppData = localAppDataFolder();
  EXPECT_TRUE(documents.is_absolute()) << documents;
  EXPECT_TRUE(std::filesystem::is_directory(documents)) << documents;
  EXPECT_EQ(documents, shellFolder(CSIDL_PERSONAL));
  EXPECT_TRUE(std::filesystem::is_directory(localAppData)) << localAppData;
  EXPECT_EQ(localAppData, environmentPath("LOCALAPPDATA"));
}

} // namespace
} // namespace qv
