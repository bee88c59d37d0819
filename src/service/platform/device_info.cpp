/*
 * Builds a Windows device's display name from its DNS name, product name and build number.
 */
#include "service/platform/device_info.h"

namespace qv {

namespace {

constexpr unsigned long lastBuildOfWindows10 = 21999;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

} // namespace

std::string windowsDeviceName(std::string_view dnsName, std::string_view productName,
                              unsigned long buildNumber) {
  std::string product(productName);
  // Build 22631 with "Windows 10 Pro" gives "Windows 11 Pro"; every "10" in the product name is
  // replaced.
  if (buildNumber > lastBuildOfWindows10)
    product = replaceAll(std::move(product), "10", "11");
  return std::string(dnsName) + " <" + product + ">";
}

} // namespace qv
