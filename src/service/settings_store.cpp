#include "service/settings_store.h"

#include "service/platform/files.h"
#include "service/platform/paths.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

SettingsStore &SettingsStore::instance() {
  static SettingsStore store;
  return store;
}

fs::path SettingsStore::defaultPath() {
  return documentsFolder() / fileName;
}

void SettingsStore::initialise(std::optional<fs::path> file, std::ostream *errors) {
  if (loaded_)
    return;
  path_ = file ? *file : defaultPath();
  // A fresh account or a minimal system may have no Documents folder yet.
  if (path_.has_parent_path() && !fs::exists(path_.parent_path()))
    fs::create_directories(path_.parent_path());
  if (!fs::exists(path_))
    writeFile("");

  std::ostringstream content;
  { // closed before any rewrite: Windows refuses to replace a file that is open
    std::ifstream in(path_, std::ios::binary);
    if (!in)
      throw std::system_error(errno, std::generic_category(), "cannot read " + pathUtf8(path_));
    content << in.rdbuf();
  }

  boost::system::error_code error;
  auto value = boost::json::parse(content.str(), error);
  if (!error && value.is_object()) {
    map_ = std::move(value.as_object());
  } else {
    std::ostream &err = errors ? *errors : std::cerr;
    err << "Error parsing local storage content" << '\n';
    err << (error ? error.message() : std::string("the content is not a JSON object")) << '\n';
    map_.clear();
    writeFile("{}");
  }
  loaded_ = true;
}

std::optional<std::string> SettingsStore::get(const std::string &key) const {
  auto it = map_.find(key);
  if (it == map_.end() || !it->value().is_string())
    return std::nullopt;
  return std::string(it->value().as_string());
}

void SettingsStore::set(const std::string &key, const std::string &value) {
  map_[key] = value;
  writeFile(boost::json::serialize(map_));
}

// Through a temporary file unique to this process and write, flushed to the
// disk before it takes the store's name: a crash, or another copy writing at
// the same moment, never leaves a truncated or mixed file.
void SettingsStore::writeFile(const std::string &content) const {
  replaceFileContent(path_, content);
}

} // namespace qv
