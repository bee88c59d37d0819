#pragma once
// Conversions between UTF-8 (our texts) and UTF-16 (the Windows API's wide
// texts). Windows only.

#include <string>
#include <string_view>

namespace qv {

std::string toUtf8(std::wstring_view text);
std::wstring toWide(std::string_view text);

} // namespace qv
