/*
 * Checks windowsDeviceName, which joins the host name and the product name as "host <product>"
 * and, from build 22000 on, turns "10" in the product name into "11".
 */
#include "service/platform/device_info.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(WindowsDeviceNameTest, NamesTheHostAndTheSystemAndTurnsTenIntoElevenFromBuild22000) {
  struct Case {
    const char *dns, *product;
    unsigned long build;
    const char *name;
  };
  // Build 21999 keeps "10" and 22000 changes it. The 2010, 1010 and 100 rows show that every "10"
  // in the text is replaced, even inside longer numbers, and empty names still give the brackets.
  const Case cases[] = {
      {"pc.example.lan", "Windows 10 Pro", 19045, "pc.example.lan <Windows 10 Pro>"},
      {"pc.example.lan", "Windows 10 Pro", 21999, "pc.example.lan <Windows 10 Pro>"},
      {"pc.example.lan", "Windows 10 Pro", 22000, "pc.example.lan <Windows 11 Pro>"},
      {"pc", "Windows 10 Enterprise LTSC 2010", 22631, "pc <Windows 11 Enterprise LTSC 2011>"},
      {"pc", "Windows 1010", 26100, "pc <Windows 1111>"},
      {"pc", "Windows 100", 26100, "pc <Windows 110>"},
      {"pc", "Windows 11 Home", 22621, "pc <Windows 11 Home>"},
      {"pc", "Windows Server 2016", 14393, "pc <Windows Server 2016>"},
      {"pc", "", 22000, "pc <>"},
      {"", "Windows 10 Home", 0, " <Windows 10 Home>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(windowsDeviceName(c.dns, c.product, c.build), c.name)
        << c.dns << " / " << c.product << " / " << c.build;
}

} // namespace
} // namespace qv
