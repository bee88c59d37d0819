#pragma once
// A description of this machine for the config route: an identifier and a
// display name made of the computer's name and its operating system's name.

#include <string>
#include <string_view>

namespace qv {

struct DeviceDescription {
  std::string id;   // machine identifier; empty when the system has none
  std::string name; // "<fully qualified host name> <<operating system name>>"
};

// Reads the description from the system. Fails with an error carrying a text
// when a source that must exist cannot be read.
DeviceDescription readDeviceDescription();

// The display name of a Windows machine: "<dnsName> <<productName>>". Windows
// 11 still names itself "Windows 10" in the registry, so from build 22000 on
// every "10" in the product name reads "11".
std::string windowsDeviceName(std::string_view dnsName, std::string_view productName,
                              unsigned long buildNumber);

} // namespace qv
