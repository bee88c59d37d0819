/*
 * Turns a request's method and target into the lower-case method and normalised path that routes
 * compare against, and matches those paths with a case-insensitive glob. normaliseRequestPath is
 * applied both to incoming targets and, through RoutePattern's constructor, to route paths, so
 * both sides get the same trimming and decoding. The pattern is lower-cased once, and matches
 * lowers each path character as it goes.
 */
#include "service/server/request_path.h"

#include <array>

namespace qv {

namespace {

constexpr std::array<std::string_view, 16> knownMethods = {
    "get",  "post",   "put",   "delete", "patch",  "options",  "head", "copy",
    "link", "unlink", "purge", "lock",   "unlock", "propfind", "view", "all"};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Gives -1 for a non-hex character, so the caller keeps the "%" as a literal.
int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

} // namespace

std::string routeMethod(std::string_view method) {
  std::string lowered;
  lowered.reserve(method.size());
  for (char c : method)
    lowered += lower(c);
  for (auto known : knownMethods)
    if (lowered == known)
      return lowered;
  return "get";
}

std::string normaliseRequestPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  while (!target.empty() && target.front() == '/')
    target.remove_prefix(1);
  while (!target.empty() && target.back() == '/')
    target.remove_suffix(1);
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    // Both escape digits must exist and be hex; otherwise the "%" is copied as it is. Example:
    // "a%2Fb%41" gives "a%2FbA".
    if (target[i] == '%' && i + 2 < target.size()) {
      int high = hexValue(target[i + 1]);
      int low = hexValue(target[i + 2]);
      if (high >= 0 && low >= 0) {
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '/') {
          path.append(target.substr(i, 3)); // an escaped "/" stays escaped
        } else {
          path += decoded;
        }
        i += 2;
        continue;
      }
    }
    path += target[i];
  }
  return path;
}

RoutePattern::RoutePattern(std::string_view routePath) {
  for (char c : normaliseRequestPath(routePath))
    pattern_ += lower(c);
}

bool RoutePattern::matches(std::string_view path) const {
  // Glob matching with "*" as the only wildcard, in O(pattern × path) at worst.
  std::size_t p = 0, s = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (s < path.size()) {
    // A "*" records its position and the path index where it began. On a later mismatch, the star
    // takes one more character and matching resumes after it. Example: pattern "a*c" against
    // "abc": "*" first takes nothing, "b" fails against "c", resume moves to 2, and "c" matches.
    if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      resume = s;
    } else if (p < pattern_.size() && pattern_[p] == lower(path[s])) {
      ++p;
      ++s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  // Trailing stars match an empty rest, so "health*" matches "health".
  while (p < pattern_.size() && pattern_[p] == '*')
    ++p;
  return p == pattern_.size();
}

} // namespace qv
