#pragma once
// SettingsStore: the few values that survive a restart, in one compact JSON
// object in "<Documents>/storage-61f76cb0-842b-4318-a644-e245f50a0b5a.json".
// Loaded once at start-up; used from the main thread only.

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

namespace qv {

class SettingsStore {
public:
  static constexpr const char *fileName = "storage-61f76cb0-842b-4318-a644-e245f50a0b5a.json";

  // The process's store.
  static SettingsStore &instance();

  // Loads the store from `file` (default: the Documents folder). A second call
  // does nothing. Bad content resets the file to "{}" and is reported on
  // `errors` (standard error by default).
  void initialise(std::optional<std::filesystem::path> file = std::nullopt,
                  std::ostream *errors = nullptr);
  bool loaded() const { return loaded_; }

  // The text stored under `key`; none when missing or when the value is not text.
  std::optional<std::string> get(const std::string &key) const;
  // Stores `value` and rewrites the file before returning.
  void set(const std::string &key, const std::string &value);

  const std::filesystem::path &path() const { return path_; }

  static std::filesystem::path defaultPath();

private:
  void writeFile(const std::string &content) const;

  std::filesystem::path path_;
  boost::json::object map_;
  bool loaded_ = false;
};

} // namespace qv
