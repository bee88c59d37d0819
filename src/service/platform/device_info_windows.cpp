/*
 * Builds the Windows device description from the MachineId value under the SQMClient key, the
 * fully qualified DNS computer name, the ProductName under CurrentVersion and the real build
 * number, which windowsDeviceName combines into the display name. readMachineText owns the
 * registry key handle for one read and closes it before returning or throwing. A missing registry
 * value becomes empty text. A key that cannot be opened, a failed name read or an unavailable
 * RtlGetVersion throws runtime_error.
 */
#include "service/platform/device_info.h"
#include "service/platform/wide_text.h"

#include <windows.h>

#include <optional>
#include <stdexcept>

namespace qv {

namespace {

const wchar_t *const machineKey = L"SOFTWARE\\Microsoft\\SQMClient";
const wchar_t *const currentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A text value of a key under HKEY_LOCAL_MACHINE (64-bit view): none when the
// value is missing; fails when the key cannot be opened.
std::optional<std::wstring> readMachineText(const wchar_t *keyPath, const wchar_t *name) {
  HKEY key = nullptr;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("cannot open the registry key HKEY_LOCAL_MACHINE\\" + toUtf8(keyPath) +
                             " (error " + std::to_string(status) + ")");
  std::optional<std::wstring> result;
  DWORD bytes = 0;
  // This first call passes no buffer and only learns the size in bytes, terminator included.
  status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  while (status == ERROR_SUCCESS) {
    // One spare wide character beyond the reported size. If the value grew since the size was
    // learned, the second call answers ERROR_MORE_DATA with the new size, and the loop allocates
    // again.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
    if (status == ERROR_SUCCESS) {
      text.resize(bytes / sizeof(wchar_t));
      // Trailing terminators are dropped so the text holds no NUL at its end.
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      result = std::move(text);
      break;
    }
    if (status == ERROR_MORE_DATA) // the value grew between the two reads
      status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  // ERROR_FILE_NOT_FOUND from either call means the value is missing and gives nullopt; any other
  // failure throws, after the key has been closed.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("cannot read the registry value " + toUtf8(name) + " (error " +
                             std::to_string(status) + ")");
  return result;
}

std::wstring fullyQualifiedDnsName() {
  DWORD length = 0;
  // This call fails but reports the length including the terminator; the next one sets `length` to
  // the characters written without it, which resize keeps.
  GetComputerNameExW(ComputerNameDnsFullyQualified, nullptr, &length);
  std::wstring name(length, L'\0');
  if (!GetComputerNameExW(ComputerNameDnsFullyQualified, name.data(), &length))
    throw std::runtime_error("cannot read the computer's DNS name (error " +
                             std::to_string(GetLastError()) + ")");
  name.resize(length);
  return name;
}

// The build number of the running system. GetVersionEx answers what the
// program's manifest allows it to know; RtlGetVersion tells the truth.
unsigned long systemBuildNumber() {
  using RtlGetVersionFunction = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
  // Looked up at run time in ntdll; a missing export or a nonzero status throws.
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!rtlGetVersion || rtlGetVersion(&info) != 0)
    throw std::runtime_error("cannot read the operating system's version");
  return info.dwBuildNumber;
}

} // namespace

DeviceDescription readDeviceDescription() {
  DeviceDescription description;
  // A missing MachineId or ProductName becomes the empty text rather than an error.
  description.id = toUtf8(readMachineText(machineKey, L"MachineId").value_or(L""));
  auto productName = toUtf8(readMachineText(currentVersionKey, L"ProductName").value_or(L""));
  description.name =
      windowsDeviceName(toUtf8(fullyQualifiedDnsName()), productName, systemBuildNumber());
  return description;
}

} // namespace qv
