/*
 * Splits at the first plus only, so "1.2+3+4" gives version "1.2" and build "3+4".
 */
#include "service/platform/package_info.h"

namespace qv {

ProductVersion splitProductVersion(std::string_view text) {
  auto plus = text.find('+');
  if (plus == std::string_view::npos)
    return {std::string(text), {}};
  return {std::string(text.substr(0, plus)), std::string(text.substr(plus + 1))};
}

} // namespace qv
