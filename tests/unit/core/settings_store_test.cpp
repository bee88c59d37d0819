#include "service/platform/paths.h"
#include "service/settings_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

struct SettingsStoreTest : ::testing::Test {
  test::TempDir temp;
  fs::path file = temp / SettingsStore::fileName;
  std::ostringstream errors;
};

TEST_F(SettingsStoreTest, BadContentIsReplacedByAnEmptyObjectWithTwoErrorLines) {
  struct Case {
    std::optional<std::string> content; // none: no file yet
  } cases[] = {{std::nullopt}, {""}, {"[1,2]"}, {"not json"}, {"\"text\""}, {"{\"a\":"}};
  for (const auto &c : cases) {
    fs::remove(file);
    if (c.content)
      test::writeFile(file, *c.content);
    std::ostringstream err;
    SettingsStore store;
    store.initialise(file, &err);
    EXPECT_EQ(test::readFile(file), "{}") << c.content.value_or("(missing)");
    auto lines = err.str();
    EXPECT_EQ(lines.rfind("Error parsing local storage content\n", 0), 0u) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
    EXPECT_FALSE(store.get("version"));
  }
}

TEST_F(SettingsStoreTest, SetWritesCompactJsonBeforeReturning) {
  SettingsStore store;
  store.initialise(file, &errors);
  store.set("version", "1.2.3+4");
  EXPECT_EQ(test::readFile(file), R"({"version":"1.2.3+4"})");
  store.set("version", "2.0.0+");
  store.set("other", "ünï \"quoted\"");
  EXPECT_EQ(test::readFile(file), R"({"version":"2.0.0+","other":"ünï \"quoted\""})");
  EXPECT_FALSE(fs::exists(temp / (std::string(SettingsStore::fileName) + ".tmp")));

  std::ostringstream rereadErrors;
  SettingsStore reread;
  reread.initialise(file, &rereadErrors);
  EXPECT_EQ(reread.get("other"), "ünï \"quoted\"");
  EXPECT_EQ(rereadErrors.str(), "");
}

TEST_F(SettingsStoreTest, NonTextMembersAreKeptButReadAsNone) {
  test::writeFile(file, R"({"count":3,"version":"1.0.0+1","list":[1]})");
  SettingsStore store;
  store.initialise(file, &errors);
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(store.get("count"));
  EXPECT_FALSE(store.get("list"));
  EXPECT_EQ(store.get("version"), "1.0.0+1");
  store.set("version", "1.0.0+2");
  EXPECT_EQ(test::readFile(file), R"({"count":3,"version":"1.0.0+2","list":[1]})");
}

TEST_F(SettingsStoreTest, SecondInitialiseDoesNothing) {
  SettingsStore store;
  store.initialise(file, &errors);
  store.set("version", "1");
  test::writeFile(file, R"({"version":"changed outside"})");
  store.initialise(file, &errors);
  EXPECT_EQ(store.get("version"), "1");
}

TEST_F(SettingsStoreTest, DefaultFileLivesInTheDocumentsFolder) {
#ifdef _WIN32
  // The Documents known folder; it follows HOME only on Linux.
  EXPECT_EQ(SettingsStore::defaultPath(), documentsFolder() / SettingsStore::fileName);
  return;
#endif
  test::ScopedEnv home("HOME", temp.path().string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
  EXPECT_EQ(SettingsStore::defaultPath(), temp / "Documents" / SettingsStore::fileName);
  fs::create_directories(temp / "config");
  test::writeFile(temp / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(SettingsStore::defaultPath(), temp / "Docs" / SettingsStore::fileName);
}

TEST_F(SettingsStoreTest, UnwritableFileReachesTheCaller) {
  SettingsStore store;
  EXPECT_ANY_THROW(store.initialise(temp / "missing-folder" / "settings.json", &errors));
}

} // namespace
} // namespace qv
