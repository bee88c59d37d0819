/*
 * Tests SettingsStore, which keeps string settings in a JSON object file. initialise reads the
 * file once, and replaces missing or invalid content with {} after writing two lines to the error
 * stream. set rewrites the whole file compactly before returning and leaves no .tmp file behind.
 * get returns only string members, while members of other types are kept in the file. Further
 * tests cover the default path in the Documents folder, creating missing folders, the error for an
 * unwritable path, and two processes writing at once without ever leaving a reader a broken file.
 */
#include "service/platform/paths.h"
#include "service/settings_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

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
    // Every bad case, including no file at all, leaves the file rewritten as an empty object.
    EXPECT_EQ(test::readFile(file), "{}") << c.content.value_or("(missing)");
    auto lines = err.str();
    // The first of the two lines must be this fixed message; the second line's text is not
    // checked.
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
  // Keys keep their insertion order and a replaced value stays in place. Quotes are escaped and
  // non-ASCII text is written as it is.
  EXPECT_EQ(test::readFile(file), R"({"version":"2.0.0+","other":"ünï \"quoted\""})");
  EXPECT_FALSE(fs::exists(temp / (std::string(SettingsStore::fileName) + ".tmp")));

  std::ostringstream rereadErrors;
  SettingsStore reread;
  reread.initialise(file, &rereadErrors);
  EXPECT_EQ(reread.get("other"), "ünï \"quoted\"");
  // Reading the file back returns the escaped value unchanged and reports no error.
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
  // The rewrite keeps the non-string members and their positions.
  EXPECT_EQ(test::readFile(file), R"({"count":3,"version":"1.0.0+2","list":[1]})");
}

TEST_F(SettingsStoreTest, SecondInitialiseDoesNothing) {
  SettingsStore store;
  store.initialise(file, &errors);
  store.set("version", "1");
  // initialise returns early this time, so the outside change is never read and the store keeps
  // the value set earlier.
  test::writeFile(file, R"({"version":"changed outside"})");
  store.initialise(file, &errors);
  EXPECT_EQ(store.get("version"), "1");
}

TEST_F(SettingsStoreTest, DefaultFileLivesInTheDocumentsFolder) {
#ifdef _WIN32
  // The Documents known folder; it follows HOME only on Linux.
  EXPECT_EQ(SettingsStore::defaultPath(), documentsFolder() / SettingsStore::fileName);
  // Windows stops here, because the checks below rely on HOME and the XDG files.
  return;
#endif
  // HOME and XDG_CONFIG_HOME point into the temporary folder. With no user-dirs.dirs file yet,
  // Documents under HOME is used.
  test::ScopedEnv home("HOME", temp.path().string());
  test::ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
  EXPECT_EQ(SettingsStore::defaultPath(), temp / "Documents" / SettingsStore::fileName);
  fs::create_directories(temp / "config");
  // The XDG documents entry, with $HOME expanded, replaces the default Documents name.
  test::writeFile(temp / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(SettingsStore::defaultPath(), temp / "Docs" / SettingsStore::fileName);
}

TEST_F(SettingsStoreTest, MissingFoldersAreCreated) {
  // A fresh account: not even the Documents folder exists yet.
  SettingsStore store;
  auto missing = temp / "home" / "Documents" / SettingsStore::fileName;
  store.initialise(missing, &errors);
  EXPECT_EQ(test::readFile(missing), "{}");
}

TEST_F(SettingsStoreTest, UnwritableFileReachesTheCaller) {
  SettingsStore store;
  test::writeFile(temp / "a file", "");
  // The parent of the path is a regular file, so initialise cannot create the folder and throws.
  EXPECT_ANY_THROW(store.initialise(temp / "a file" / "settings.json", &errors));
}

// Two copies of the program writing at once: every state of the file that a
// reader sees is a whole JSON object, every write of both succeeds, and no
// temporary file is left behind.
TEST_F(SettingsStoreTest, TwoProcessesWritingAtOnceNeverLeaveABrokenFile) {
  SettingsStore store;
  store.initialise(file, &errors);
  // Gives the file a valid object before the writers start.
  store.set("reader", "here");
  const int writes = 300;
  auto writer = test::testProgramFolder() / "settings_writer";
#ifdef _WIN32
  writer += ".exe";
#endif
  // Each child gets the file, its own key and the number of writes; the final check expects the
  // last value written under a key to be writes - 1.
  test::ChildProcess first(writer, {file.string(), "first", std::to_string(writes)});
  test::ChildProcess second(writer, {file.string(), "second", std::to_string(writes)});

  int reads = 0;
  while (first.running() || second.running()) {
    std::string content = test::readFile(file);
    if (content.empty())
      continue; // Windows: the file was being replaced and could not be opened
    boost::system::error_code error;
    auto value = boost::json::parse(content, error);
    // The first broken state a reader sees ends the test.
    ASSERT_FALSE(error) << "a reader saw a broken file: " << content;
    ASSERT_TRUE(value.is_object()) << content;
    ++reads;
  }
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_GT(reads, 0);

  auto last = boost::json::parse(test::readFile(file)).as_object();
  std::string lastValue = std::to_string(writes - 1);
  // Only one key needs its final value, 299, because the writer that finished first may have had
  // its last state replaced by the other.
  bool oneFinished = (last.contains("first") && last.at("first") == lastValue.c_str()) ||
                     (last.contains("second") && last.at("second") == lastValue.c_str());
  EXPECT_TRUE(oneFinished) << boost::json::serialize(last) << ": the last write wins";
  // Only the settings file may remain in the temporary folder.
  for (const auto &entry : fs::directory_iterator(temp.path()))
    EXPECT_EQ(entry.path().filename(), file.filename()) << "left behind: " << entry.path();
}

} // namespace
} // namespace qv
