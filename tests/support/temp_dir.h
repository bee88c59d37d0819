/*
 * TempDir makes a new, uniquely named folder under the system temp directory and deletes it with
 * its contents when destroyed. ScopedEnv sets an environment variable and on destruction restores
 * its earlier value, or removes it if it had none. readFile and writeFile move whole files in
 * binary mode.
 */
#pragma once
// A fresh temporary folder for one test, removed afterwards; and a scoped
// environment variable.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace qv::test {

class TempDir {
public:
  TempDir() {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
      // create_directory returns false when the name already exists, so a clash just draws another
      // random name.
      path_ = std::filesystem::temp_directory_path() / ("qv-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_))
        break;
    }
#else
    // mkdtemp fills in the XXXXXX in place, so it is given the string's writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const {
    return path_;
  }
  std::filesystem::path operator/(const std::string &name) const {
    return path_ / name;
  }

private:
  std::filesystem::path path_;
};

class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::string &value) : name_(std::move(name)) {
    // The old value is copied into old_ before set changes the variable.
    if (const char *old = std::getenv(name_.c_str()))
      old_ = old;
    set(value.c_str());
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
  void set(const char *value) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value : ""); // an empty value removes the variable
#else
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }

  std::string name_;
  std::optional<std::string> old_;
};

inline std::string readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void writeFile(const std::filesystem::path &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

} // namespace qv::test
