/*
 * Tests AssetService, which copies the bundle's assets under assets/bin and assets/static into a
 * per-application folder under the data root and records the running version in a SettingsStore.
 * MemoryBundle stands in for the bundle. Each call to service() builds a fresh service over the
 * same store, temp folder and captured log, so state carries between passes only through the files
 * on disk and the stored version. ensureCopiedAssets first logs the stored and running versions.
 * It copies every asset when they differ or none is stored, and otherwise only the missing files;
 * it stores the version only after a pass that finished.
 */
#include "service/asset.h"
#include "service/settings_store.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace qv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A bundle held in memory; a key mapped to "!fail" cannot be loaded.
class MemoryBundle : public AssetBundle {
public:
  // An ordered list, not a map, so listAssets returns keys in insertion order and tests can reach
  // an entry by index.
  std::vector<std::pair<std::string, std::string>> assets;

  std::vector<std::string> listAssets() const override {
    std::vector<std::string> keys;
    for (const auto &asset : assets)
      keys.push_back(asset.first);
    return keys;
  }
  // A linear search in which the first matching key wins; an unknown key throws instead of
  // returning empty bytes.
  std::string load(const std::string &key) const override {
    for (const auto &[k, bytes] : assets)
      if (k == key) {
        if (bytes == "!fail")
          throw std::runtime_error("Cannot load asset " + key);
        return bytes;
      }
    throw std::runtime_error("no asset " + key);
  }
};

// The service's file tasks are already done when returned, so no event loop is run here; result()
// rethrows a failed task's exception.
template <class T> T await(Task<T> task) {
  EXPECT_TRUE(task.isDone()) << "file work completes at once";
  return task.result();
}

struct AssetServiceTest : ::testing::Test {
  test::TempDir temp;
  test::CapturedLog log;
  std::ostringstream storeErrors;
  SettingsStore store;
  MemoryBundle bundle;
  PackageInfo package{"1.2.3", "4", "Quorvex AI", "Quorvex AI"};
  // The expected application folder: the data root, then the package's last two fields as path
  // parts.
  fs::path appDir = temp / "local/Quorvex AI/Quorvex AI";

  AssetServiceTest() {
    store.initialise(temp / "settings.json", &storeErrors);
    bundle.assets = {{"assets/bin/fix-win.bat", "@echo off\r\n"},
                     {"assets/bin/fix-linux.sh", "#!/bin/sh\n"},
                     {"assets/static/index.html", "<html>index</html>"},
                     {"assets/static/check.html", "<html>check</html>"},
                     {"assets/windows.ico", std::string("\0\0\1\0", 4)}};
  }

  AssetService service() {
    // A new service on every call, but sharing the store, bundle, log and package, so changing
    // package between passes changes the version the next pass sees.
    return AssetService(log.logger(),
                        {&store, temp / "local", package, "/opt/quorvex-ai", &bundle});
  }
  void deploy() { await(service().ensureCopiedAssets()); }
  std::string deployed(const std::string &key) { return test::readFile(appDir / key); }
  std::vector<std::string> copiedLines() {
    std::vector<std::string> copied;
    for (const auto &message : log.messages())
      if (message.starts_with("Copied "))
        copied.push_back(message);
    return copied;
  }
  std::string copied(const std::string &key) {
    // Keys are appended to appDir with a forward slash, matching the log line the service writes.
    return "Copied " + key + " to " + (appDir.string() + "/" + key);
  }
};

TEST_F(AssetServiceTest, FirstRunCopiesEverythingUnderThePrefixesAndStoresTheVersion) {
  deploy();
  EXPECT_THAT(log.messages(),
              ElementsAre("Local version: , Current version: 1.2.3+4",
                          copied("assets/bin/fix-win.bat"), copied("assets/bin/fix-linux.sh"),
                          copied("assets/static/index.html"), copied("assets/static/check.html")));
  EXPECT_EQ(deployed("assets/bin/fix-win.bat"), "@echo off\r\n");
  EXPECT_EQ(deployed("assets/static/check.html"), "<html>check</html>");
  // windows.ico lies outside both copy prefixes, so it stays in the bundle only.
  EXPECT_FALSE(fs::exists(appDir / "assets/windows.ico")) << "the tray icon is never deployed";
  EXPECT_EQ(test::readFile(temp / "settings.json"), R"({"version":"1.2.3+4"})");
}

TEST_F(AssetServiceTest, ADeletedAssetComesBackAlone) {
  deploy();
  fs::remove(appDir / "assets/static/index.html");
  // With an unchanged version only missing files are copied, so this edited file must survive the
  // next pass.
  test::writeFile(appDir / "assets/bin/fix-linux.sh", "edited by the user");
  log.clear();
  deploy();
  EXPECT_THAT(log.messages(), ElementsAre("Local version: 1.2.3+4, Current version: 1.2.3+4",
                                          copied("assets/static/index.html")));
  EXPECT_EQ(deployed("assets/static/index.html"), "<html>index</html>");
  EXPECT_EQ(deployed("assets/bin/fix-linux.sh"), "edited by the user");
}

TEST_F(AssetServiceTest, SameVersionWithEverythingPresentCopiesNothingAndRewritesTheSettings) {
  deploy();
  // Equal content in another form: the rewrite makes it compact again.
  test::writeFile(temp / "settings.json", "{ \"version\" : \"1.2.3+4\" }");
  log.clear();
  deploy();
  EXPECT_THAT(log.messages(), ElementsAre("Local version: 1.2.3+4, Current version: 1.2.3+4"));
  // The settings file is rewritten on every pass that completes, even one that copied nothing.
  EXPECT_EQ(test::readFile(temp / "settings.json"), R"({"version":"1.2.3+4"})");
}

TEST_F(AssetServiceTest, AnyVersionChangeOverwritesEveryAsset) {
  struct Case {
    const char *stored;
    PackageInfo running;
    const char *runningText;
  } cases[] = {
      {"1.2.3+4", {"1.2.4", "4", "Quorvex AI", "Quorvex AI"}, "1.2.4+4"},
      {"1.2.3+4", {"1.2.3", "3", "Quorvex AI", "Quorvex AI"}, "1.2.3+3"},
      {"1.2.3+4", {"1.2.3", "", "Quorvex AI", "Quorvex AI"}, "1.2.3+"},
  };
  // Each case stores the old version, deploys, overwrites all four copied files with "old", then
  // deploys under another package; an empty build still counts as a change and gives 1.2.3+.
  for (const auto &c : cases) {
    store.set("version", c.stored);
    deploy();
    for (const auto &[key, bytes] : bundle.assets)
      if (key != "assets/windows.ico")
        test::writeFile(appDir / key, "old");
    package = c.running;
    log.clear();
    deploy();
    EXPECT_EQ(log.messages().front(),
              std::string("Local version: ") + c.stored + ", Current version: " + c.runningText);
    EXPECT_EQ(copiedLines().size(), 4u) << c.runningText;
    EXPECT_EQ(deployed("assets/static/index.html"), "<html>index</html>");
    // After the overwrite pass the running version's text replaces the stored one.
    EXPECT_EQ(store.get("version"), c.runningText);
    package = {"1.2.3", "4", "Quorvex AI", "Quorvex AI"};
  }
}

TEST_F(AssetServiceTest, AFailedPassKeepsItsCopiesAndLeavesTheVersionUnstored) {
  // Index 2 fails midway through the pass, after the two bin files were copied; those stay on disk
  // but the version is not stored.
  bundle.assets[2].second = "!fail"; // assets/static/index.html
  auto pass = service().ensureCopiedAssets();
  ASSERT_TRUE(pass.failed());
  EXPECT_THROW(pass.result(), std::runtime_error);
  EXPECT_EQ(copiedLines().size(), 2u);
  EXPECT_TRUE(fs::exists(appDir / "assets/bin/fix-linux.sh"));
  EXPECT_FALSE(store.get("version"));

  bundle.assets[2].second = "<html>fixed</html>";
  test::writeFile(appDir / "assets/bin/fix-win.bat", "old");
  log.clear();
  deploy();
  // Because the failed pass stored nothing, this pass treats the run like a version change and
  // overwrites fix-win.bat as well.
  EXPECT_EQ(copiedLines().size(), 4u) << "no stored version: everything is copied again";
  EXPECT_EQ(deployed("assets/bin/fix-win.bat"), "@echo off\r\n");
  EXPECT_EQ(store.get("version"), "1.2.3+4");
}

TEST_F(AssetServiceTest, FailedExistenceChecksNameThePath) {
  // A file name longer than the system allows makes the check itself fail.
  std::string longName = "assets/static/" + std::string(300, 'n') + ".html";
  // Placed second in the bundle so the pass fails partway through, before any version could be
  // stored.
  bundle.assets.insert(bundle.assets.begin() + 1, {longName, "x"});
  auto pass = service().ensureCopiedAssets();
  ASSERT_TRUE(pass.failed());
  try {
    pass.result();
  } catch (const std::exception &e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Cannot check existence of file " +
                                                appDir.string() + "/" + longName));
  }
  EXPECT_FALSE(store.get("version"));

  // A data folder path beyond the system's limit fails the folder check.
  fs::path deep = temp.path();
  // Twenty 250-character parts make a path of over 5000 characters on top of the temp root.
  for (int i = 0; i < 20; ++i)
    deep /= std::string(250, 'd');
  AssetService far(log.logger(), {&store, deep, package, "/opt/quorvex-ai", &bundle});
  auto dirs = far.ensureAssetDirs();
  ASSERT_TRUE(dirs.failed());
  try {
    dirs.result();
  } catch (const std::exception &e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Exists failed " + deep.string()));
  }
}

TEST_F(AssetServiceTest, NamesAndFolders) {
  bundle.assets = {{"assets/windows.ico", ""},     {"assets/static/b.html", ""},
                   {"assets/binary/x", ""},        {"assets/bin/a.sh", ""},
                   {"other/assets/bin/y", ""},     {"assets/bin", ""},
                   {"assets/static/sub/c.css", ""}};
  // Only keys starting with assets/bin/ or assets/static/ pass, so assets/binary/x, the bare
  // assets/bin and other/assets/bin/y are dropped while subfolders such as static/sub are kept, in
  // bundle order.
  EXPECT_THAT(await(service().getCopyAssetNames()),
              ElementsAre("assets/static/b.html", "assets/bin/a.sh", "assets/static/sub/c.css"));
  EXPECT_EQ(await(service().listAssets()).size(), 7u);

  EXPECT_EQ(await(service().getAppDir()), appDir);
  EXPECT_TRUE(fs::is_directory(appDir)) << "created when missing";
  await(service().ensureAssetDirs());
  EXPECT_TRUE(fs::is_directory(appDir / "assets/bin"));
  EXPECT_TRUE(fs::is_directory(appDir / "assets/static"));

  package = {"2.0.0", "", "", ""};
  EXPECT_EQ(await(service().getVersion()), "2.0.0+");
  EXPECT_EQ(await(service().getAppDir()), temp / "local/quorvex-ai")
      << "no names: the executable's name";
  // targetPath joins the key with a forward slash whatever separators the base holds.
  EXPECT_EQ(AssetService::targetPath("C:\\Users\\A B\\AppData", "assets/bin/fix-win.bat"),
            fs::path("C:\\Users\\A B\\AppData/assets/bin/fix-win.bat"));
}

// Reads the real bundled resources, so these checks follow the shipped files' content.
TEST(ShippedAssetsTest, TheBundleListsItsFilesInManifestOrder) {
  const auto &shipped = ResourceAssetBundle::shipped();
  EXPECT_THAT(shipped.listAssets(), ElementsAre("assets/bin/fix-win.bat", "assets/bin/fix-linux.sh",
                                                "assets/static/index.html",
                                                "assets/static/check.html", "assets/windows.ico"));
  EXPECT_THAT(shipped.load("assets/static/index.html"), ::testing::HasSubstr("/ws"));
  EXPECT_THAT(shipped.load("assets/static/check.html"),
              ::testing::HasSubstr("The secure connection works"));
  EXPECT_THAT(shipped.load("assets/bin/fix-win.bat"), ::testing::HasSubstr("localport=1357-1367"));
  EXPECT_THAT(shipped.load("assets/bin/fix-linux.sh"), ::testing::StartsWith("#!/bin/sh\n"));
  auto icon = shipped.load("assets/windows.ico");
  ASSERT_GT(icon.size(), 6u);
  EXPECT_EQ(icon.substr(0, 4), std::string("\0\0\1\0", 4)) << "an icon file header";
  // Byte 4 of an icon file header is the low byte of the image count, read here as one unsigned
  // byte.
  EXPECT_GE(static_cast<unsigned char>(icon[4]), 2) << "more than one size";
  EXPECT_THROW(shipped.load("assets/static/missing.html"), std::runtime_error);
}

} // namespace
} // namespace qv
