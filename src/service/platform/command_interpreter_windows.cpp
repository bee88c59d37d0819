/*
 * Finds the command interpreter from %ComSpec%, using the system folder's cmd.exe when that
 * variable is missing or unusable.
 */
#include "service/platform/command_interpreter.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace qv {

std::filesystem::path commandInterpreter() {
  // Asks for the size first; the size includes the terminating null.
  DWORD size = GetEnvironmentVariableW(L"ComSpec", nullptr, 0);
  if (size > 0) {
    std::wstring value(size, L'\0');
    DWORD length = GetEnvironmentVariableW(L"ComSpec", value.data(), size);
    // If the value grew between the two calls, `length` is not below `size`, and the emptied value
    // falls back to the system folder.
    value.resize(length < size ? length : 0);
    std::filesystem::path path(value);
    std::error_code error;
    if (path.is_absolute() && std::filesystem::is_regular_file(path, error))
      return path;
  }
  wchar_t system[MAX_PATH];
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // Zero means failure; a result of MAX_PATH or more is the buffer size needed.
  if (length == 0 || length >= MAX_PATH)
    throw std::runtime_error("cannot find the system folder (error " +
                             std::to_string(GetLastError()) + ")");
  return std::filesystem::path(std::wstring(system, length)) / L"cmd.exe";
}

} // namespace qv
