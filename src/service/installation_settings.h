#pragma once
// Settings of an installation, not of a user session: the vendor web site,
// the vendor's notice, the HTTPS certificate files and the extra origins
// allowed to open the WebSocket. One JSON file in the application data folder;
// built-in defaults where the file or a member is missing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct InstallationSettings {
  static constexpr const char *fileName = "installation.json";
  static constexpr const char *defaultVendorUrl = "https://quorvex.ai";
  static constexpr const char *defaultVendorNotice = "© Quorvex AI. All rights reserved.";

  std::string vendorUrl = defaultVendorUrl;       // "vendorUrl"
  std::string vendorNotice = defaultVendorNotice; // "vendorNotice"
  // PEM files of the HTTPS identity ("certificateChainFile", "privateKeyFile"),
  // relative paths taken from the settings file's folder.
  std::optional<std::filesystem::path> certificateChainFile;
  std::optional<std::filesystem::path> privateKeyFile;
  std::vector<std::string> allowedOrigins; // "allowedOrigins"

  // The vendor web site's host name ("quorvex.ai" for "https://quorvex.ai/x").
  std::string vendorHost() const;

  // Reads `file`. A missing file gives the defaults; a malformed file or member
  // is logged with "Failed to read installation settings: " and ignored.
  static InstallationSettings load(const std::filesystem::path &file);
};

} // namespace qv
