#pragma once
// EnumValues: the two-way string table of a wire enumeration. `map` takes a
// string to its value (reading), `reverse` a value to its string (writing).
// Reading a string that is not in the table gives no value; writing no value
// gives JSON null.

#include <boost/json/value.hpp>

#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

template <class E> class EnumValues {
public:
  EnumValues(std::initializer_list<std::pair<const char *, E>> entries) {
    for (const auto &[text, value] : entries) {
      map_.emplace(text, value);
      reverse_.emplace(value, text);
    }
  }

  std::optional<E> value(std::string_view text) const {
    auto found = map_.find(text);
    if (found == map_.end())
      return std::nullopt;
    return found->second;
  }

  const std::string &string(E value) const {
    auto found = reverse_.find(value);
    if (found == reverse_.end())
      throw std::invalid_argument("value without a string in its table");
    return found->second;
  }

  boost::json::value toJson(std::optional<E> value) const {
    if (!value)
      return nullptr;
    return boost::json::value(string(*value));
  }

  const std::map<std::string, E, std::less<>> &map() const { return map_; }
  const std::map<E, std::string> &reverse() const { return reverse_; }

private:
  std::map<std::string, E, std::less<>> map_;
  std::map<E, std::string> reverse_;
};

} // namespace qv
