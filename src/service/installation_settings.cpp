/*
 * Reads the installation's JSON settings file over built-in defaults and derives the vendor's bare
 * host name from its URL. `load` keeps each default unless a member of the right kind replaces it,
 * so a partly valid file still yields usable settings.
 */
#include "service/installation_settings.h"

#include "service/logger.h"

#include <boost/json/parse.hpp>

#include <fstream>
#include <sstream>

namespace qv {

namespace fs = std::filesystem;

std::string InstallationSettings::vendorHost() const {
  std::string_view url = vendorUrl;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos)
    url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos)
    url.remove_prefix(at + 1);
  // A bracketed host such as "[::1]:8080" is returned whole, since its colons cannot be told from
  // a port separator here.
  if (!url.empty() && url.front() != '[')
    url = url.substr(0, url.find(':'));
  return std::string(url);
}

InstallationSettings InstallationSettings::load(const fs::path &file) {
  InstallationSettings settings;
  // An error while checking counts as a missing file: the error code keeps `exists` from throwing,
  // and the defaults come back unlogged.
  std::error_code exists;
  if (!fs::exists(file, exists))
    return settings;
  auto &logger = threadLogger();
  try {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    auto value = boost::json::parse(content.str());
    if (!value.is_object())
      throw std::runtime_error("the content is not a JSON object");
    const auto &object = value.as_object();
    // Applies one text member only when it is a string; a member of another kind is logged and
    // leaves the default in place.
    auto text = [&](const char *key, auto apply) {
      if (auto *member = object.if_contains(key)) {
        if (member->is_string())
          apply(std::string(member->as_string()));
        else
          logger.error(std::string("Failed to read installation settings: \"") + key +
                       "\" is not a text");
      }
    };
    text("vendorUrl", [&](std::string v) { settings.vendorUrl = std::move(v); });
    text("vendorNotice", [&](std::string v) { settings.vendorNotice = std::move(v); });
    // A relative path is resolved against the settings file's folder; an absolute one replaces
    // that folder under `std::filesystem` path joining.
    text("certificateChainFile",
         [&](std::string v) { settings.certificateChainFile = file.parent_path() / fs::path(v); });
    text("privateKeyFile",
         [&](std::string v) { settings.privateKeyFile = file.parent_path() / fs::path(v); });
    if (auto *origins = object.if_contains("allowedOrigins")) {
      if (origins->is_array()) {
        // Entries that are not strings are skipped without a log line.
        for (const auto &origin : origins->as_array())
          if (origin.is_string())
            settings.allowedOrigins.emplace_back(origin.as_string());
      } else {
        logger.error("Failed to read installation settings: \"allowedOrigins\" is not a list");
      }
    }
  } catch (const std::exception &e) {
    logger.error(std::string("Failed to read installation settings: ") + e.what());
  }
  return settings;
}

} // namespace qv
