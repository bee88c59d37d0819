/*
 * Copies the assets bundled as Qt resources into the application data folder, at their key's path.
 * A manifest resource lists the keys, and only those starting with one of assetPrefixes are
 * copied. The running version, made of version plus build number, is compared with the one stored
 * in settings: a mismatch overwrites existing files, a match only fills in missing ones.
 * AssetPlace gathers the settings, folders, package data and bundle, so a place other than the
 * running one can be given.
 */
#include "service/asset.h"

#include "service/app_folder.h"
#include "service/logger.h"
#include "service/platform/paths.h"
#include "service/settings_store.h"

#include <QCoreApplication>
#include <QFile>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

namespace {

const char *const manifestResource = ":/asset-manifest";

QByteArray readResource(const QString &name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("Cannot load asset " + name.toStdString() + ": " +
                             file.errorString().toStdString());
  return file.readAll();
}

void writeAll(const fs::path &target, const std::string &bytes) {
  // Truncates first; the stream is checked after opening, writing and closing, and errno gives the
  // cause when any step failed.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out)
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out)
    out.close();
  if (!out)
    throw std::system_error(errno, std::generic_category(), "Cannot write " + pathText(target));
}

} // namespace

std::string pathText(const fs::path &path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

const ResourceAssetBundle &ResourceAssetBundle::shipped() {
  static const ResourceAssetBundle bundle;
  return bundle;
}

std::vector<std::string> ResourceAssetBundle::listAssets() const {
  std::vector<std::string> keys;
  // One key per manifest line; surrounding white space is trimmed and blank lines are skipped.
  for (const auto &line : readResource(manifestResource).split('\n'))
    if (auto key = line.trimmed(); !key.isEmpty())
      keys.push_back(key.toStdString());
  return keys;
}

std::string ResourceAssetBundle::load(const std::string &key) const {
  return readResource(":/" + QString::fromStdString(key)).toStdString();
}

AssetPlace AssetPlace::running() {
  auto executable = QCoreApplication::instance()
                        ? fs::path(QCoreApplication::applicationFilePath().toStdU16String())
                        : fs::path("quorvex-ai");
  return {&SettingsStore::instance(), localAppDataFolder(), packageInfo(), executable,
          &ResourceAssetBundle::shipped()};
}

AssetService::AssetService(Logger &logger) : AssetService(logger, AssetPlace::running()) {}

AssetService::AssetService(Logger &logger, AssetPlace place)
    : logger_(logger), place_(std::move(place)) {}

fs::path AssetService::targetPath(const fs::path &folder, const std::string &key) {
  fs::path target = folder;
  // Appended as text, so a key containing slashes lands in subfolders under folder.
  target += "/" + key;
  return target;
}

Task<std::string> AssetService::getVersion() {
  co_return place_.package.version + "+" + place_.package.buildNumber;
}

Task<fs::path> AssetService::getAppDir() {
  auto folder = appFolderPath(place_.localAppData, place_.package, place_.executable);
  createAppFolder(folder);
  co_return folder;
}

Task<bool> AssetService::mustCopy() {
  // An unset stored version reads as empty, which never equals the running one since that always
  // contains "+", so a first run always overwrites.
  auto stored = place_.settings->get("version").value_or("");
  auto running = co_await getVersion();
  logger_.info("Local version: " + stored + ", Current version: " + running);
  co_return stored != running;
}

Task<std::vector<std::string>> AssetService::listAssets() {
  co_return place_.bundle->listAssets();
}

Task<std::vector<std::string>> AssetService::getCopyAssetNames() {
  std::vector<std::string> names;
  for (auto &key : co_await listAssets())
    for (const char *prefix : assetPrefixes)
      if (key.starts_with(prefix)) {
        names.push_back(std::move(key));
        // Each key is taken once, even if it matches several prefixes.
        break;
      }
  co_return names;
}

Task<void> AssetService::ensureAssetDirs() {
  auto folder = co_await getAppDir();
  for (const char *prefix : assetPrefixes) {
    auto dir = targetPath(folder, prefix);
    std::error_code error;
    bool exists = fs::exists(dir, error);
    if (error)
      throw std::runtime_error("Exists failed " + pathText(dir) + ": " + error.message());
    if (!exists)
      fs::create_directories(dir);
  }
}

Task<void> AssetService::ensureCopiedAssets() {
  bool overwrite = co_await mustCopy();
  auto folder = co_await getAppDir();
  auto keys = co_await getCopyAssetNames();
  co_await ensureAssetDirs();
  for (const auto &key : keys) {
    auto target = targetPath(folder, key);
    std::error_code error;
    bool exists = fs::exists(target, error);
    if (error)
      throw std::runtime_error("Cannot check existence of file " + pathText(target) + ": " +
                               error.message());
    // Without a version change, files already present are left as they are.
    if (exists && !overwrite)
      continue;
    writeAll(target, place_.bundle->load(key));
    logger_.info("Copied " + key + " to " + pathText(target));
  }
  // Stored last, so a failure in any copy leaves the old version in place and the next run
  // overwrites again.
  place_.settings->set("version", co_await getVersion());
}

} // namespace qv
