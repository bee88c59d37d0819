#include "service/platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

std::filesystem::path environmentPath(const char *name) {
  const char *value = std::getenv(name);
  return value ? std::filesystem::path(value) : std::filesystem::path();
}

// The known folders agree with the folders Windows announces in the
// environment of every program.
TEST(KnownFoldersTest, DocumentsAndLocalAppDataAreTheUsersFolders) {
  auto documents = documentsFolder();
  auto localAppData = localAppDataFolder();
  EXPECT_TRUE(documents.is_absolute()) << documents;
  EXPECT_TRUE(std::filesystem::is_directory(documents)) << documents;
  EXPECT_EQ(documents, environmentPath("USERPROFILE") / "Documents");
  EXPECT_TRUE(std::filesystem::is_directory(localAppData)) << localAppData;
  EXPECT_EQ(localAppData, environmentPath("LOCALAPPDATA"));
}

} // namespace
} // namespace qv
