// The config route's device information, read from a seeded registry. The
// tests change HKEY_LOCAL_MACHINE values of the (private) Wine prefix and put
// them back afterwards.
#include "service/platform/device_info.h"
#include "service/platform/wide_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace qv {
namespace {

// MachineId lives under this key; MissingMachineKeyFails deletes the whole key, and TearDown's
// writeValue creates it again through RegCreateKeyExW.
const wchar_t *const machineKey = L"SOFTWARE\\Microsoft\\SQMClient";
const wchar_t *const currentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Reads from the 64-bit registry view. It gives nullopt when the value is absent or not a string,
// and also when it does not fit the 512 characters of the buffer.
std::optional<std::wstring> readValue(const wchar_t *key, const wchar_t *name) {
  wchar_t buffer[512];
  DWORD bytes = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr,
                   buffer, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

// A nullopt deletes the value, so TearDown can restore a value that was absent as absent. The byte
// count includes the terminating null: "abc" gives (3 + 1) * 2 = 8 bytes.
void writeValue(const wchar_t *key, const wchar_t *name, const std::optional<std::wstring> &value) {
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                            nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  if (value)
    RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  else
    RegDeleteValueW(handle, name);
  RegCloseKey(handle);
}

// Names are compared without regard to case. The cast to unsigned char keeps bytes above 127, such
// as those of UTF-8 text, from reaching tolower as negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

class DeviceInfoTest : public testing::Test {
protected:
  // Saves the values before the tests overwrite them. A missing CurrentBuildNumber makes build 0
  // rather than failing in stoul.
  void SetUp() override {
    savedId = readValue(machineKey, L"MachineId");
    savedProduct = readValue(currentVersionKey, L"ProductName");
    build = std::stoul(readValue(currentVersionKey, L"CurrentBuildNumber").value_or(L"0"));
  }
  void TearDown() override {
    writeValue(machineKey, L"MachineId", savedId);
    writeValue(currentVersionKey, L"ProductName", savedProduct);
  }

  // The name the machine should get for `product`: the build machine's DNS
  // name (the tests run where they were built), the product name, the rule.
  std::string expectedName(const std::string &product) const {
    return lower(windowsDeviceName(QV_BUILD_HOST_FQDN, product, build));
  }

  std::optional<std::wstring> savedId, savedProduct;
  unsigned long build = 0;
};

TEST_F(DeviceInfoTest, ReadsTheMachineIdAndNamesTheHostWithItsSystem) {
  writeValue(machineKey, L"MachineId", L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  writeValue(currentVersionKey, L"ProductName", L"Windows 10 Pro");
  auto description = readDeviceDescription();
  EXPECT_EQ(description.id, "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  EXPECT_EQ(lower(description.name), expectedName("Windows 10 Pro"));
}

// Both values are removed but the SQMClient key stays, so the reading succeeds with empty texts
// rather than failing.
TEST_F(DeviceInfoTest, MissingValuesGiveEmptyTexts) {
  writeValue(machineKey, L"MachineId", std::nullopt);
  writeValue(currentVersionKey, L"ProductName", std::nullopt);
  auto description = readDeviceDescription();
  EXPECT_EQ(description.id, "");
  EXPECT_EQ(lower(description.name), expectedName(""));
  // With an empty product name, the name ends in empty angle brackets.
  EXPECT_EQ(description.name.substr(description.name.size() - 3), " <>");
}

TEST_F(DeviceInfoTest, MissingMachineKeyFails) {
  writeValue(machineKey, L"MachineId", std::nullopt);
  // The MachineId value is deleted first, so the key is left without that value when it is removed
  // here; TearDown recreates the key.
  ASSERT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, machineKey, KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
  try {
    readDeviceDescription();
    ADD_FAILURE() << "a missing SQMClient key must fail";
  } catch (const std::exception &error) {
    EXPECT_NE(std::string(error.what()).find("SQMClient"), std::string::npos) << error.what();
  }
}

// The expected name starts with "windows" rather than "Windows" because both sides go through
// lower before they are compared.
TEST_F(DeviceInfoTest, NonAsciiProductNameComesBackAsUtf8) {
  writeValue(currentVersionKey, L"ProductName", L"Windows 10 \u00c9dition \u4e2d\u6587");
  auto description = readDeviceDescription();
  EXPECT_EQ(lower(description.name), expectedName("windows 10 \u00c9dition \u4e2d\u6587"));
}

} // namespace
} // namespace qv
