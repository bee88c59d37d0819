#pragma once
// Deployment of the shipped assets. The asset bundle is compiled into the
// executable; AssetService copies its files under "assets/bin/" and
// "assets/static/" into the application data folder, overwriting earlier
// copies only when the running version differs from the version of the last
// complete deployment ("version" in the settings store).

#include "core/task.h"
#include "service/platform/package_info.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

class Logger;
class SettingsStore;

// A read-only set of files named by asset keys ("assets/bin/fix-win.bat").
class AssetBundle {
public:
  virtual ~AssetBundle() = default;
  // Every asset key, in manifest order.
  virtual std::vector<std::string> listAssets() const = 0;
  // The bytes of one asset; fails when the bundle has no such asset.
  virtual std::string load(const std::string &key) const = 0;
};

// The bundle compiled into the executable with Qt's resource system.
class ResourceAssetBundle : public AssetBundle {
public:
  static const ResourceAssetBundle &shipped();
  std::vector<std::string> listAssets() const override;
  std::string load(const std::string &key) const override;
};

// Where a deployment reads from and writes to: the running program's
// settings, folders, package information and bundle unless a test says
// otherwise.
struct AssetPlace {
  SettingsStore *settings;
  std::filesystem::path localAppData;
  PackageInfo package;
  std::filesystem::path executable;
  const AssetBundle *bundle;

  static AssetPlace running();
};

class AssetService {
public:
  static constexpr std::array<const char *, 2> assetPrefixes = {"assets/bin/", "assets/static/"};

  explicit AssetService(Logger &logger);
  AssetService(Logger &logger, AssetPlace place);

  // Copies the assets that are missing, or all of them after a version change,
  // then stores the running version text.
  Task<void> ensureCopiedAssets();
  // The application data folder, created when missing.
  Task<std::filesystem::path> getAppDir();
  // True when the stored version differs from the running version text.
  Task<bool> mustCopy();
  // The asset keys under the two prefixes, in manifest order.
  Task<std::vector<std::string>> getCopyAssetNames();
  // Every asset key of the bundle, in manifest order.
  Task<std::vector<std::string>> listAssets();
  // Creates "<app dir>/assets/bin/" and "<app dir>/assets/static/".
  Task<void> ensureAssetDirs();
  // The running version text: version, "+", build number.
  Task<std::string> getVersion();

  // "<folder>/<key>": the plain concatenation the deployment uses.
  static std::filesystem::path targetPath(const std::filesystem::path &folder,
                                          const std::string &key);

private:
  Logger &logger_;
  AssetPlace place_;
};

// A path as UTF-8 text, for log lines and errors.
std::string pathText(const std::filesystem::path &path);

} // namespace qv
