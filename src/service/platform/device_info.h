#pragma once
// A description of this machine for the config route: an identifier and a
// display name made of the computer's name and its operating system's name.

#include <string>

namespace qv {

struct DeviceDescription {
  std::string id;   // machine identifier; empty when the system has none
  std::string name; // "<fully qualified host name> <<operating system name>>"
};

// Reads the description from the system. Fails with an error carrying a text
// when a source that must exist cannot be read.
DeviceDescription readDeviceDescription();

} // namespace qv
