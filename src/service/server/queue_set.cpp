#include "service/server/queue_set.h"

#include <cmath>
#include <functional>
#include <string_view>

namespace qv {

namespace {

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

bool isNumber(const boost::json::value &value) {
  return value.is_number();
}

double numberOf(const boost::json::value &value) {
  return value.to_number<double>();
}

} // namespace

std::size_t JsonValueHash::operator()(const boost::json::value &value) const {
  using boost::json::kind;
  switch (value.kind()) {
  case kind::null: return 0x6e756c6c;
  case kind::bool_: return value.get_bool() ? 1 : 2;
  case kind::int64:
  case kind::uint64:
  case kind::double_: {
    double number = numberOf(value);
    if (number == 0)
      number = 0; // -0.0 and 0.0 are the same number
    if (std::isnan(number))
      return 0x4e614e; // the reader can yield NaN (for 0e3330); all NaNs are one member
    return mix(3, std::hash<double>{}(number));
  }
  case kind::string: return mix(4, std::hash<std::string_view>{}(value.get_string()));
  case kind::array: {
    std::size_t seed = 5;
    for (const auto &item : value.get_array())
      seed = mix(seed, (*this)(item));
    return seed;
  }
  case kind::object: {
    std::size_t sum = 6; // members in any order
    for (const auto &member : value.get_object())
      sum += mix(std::hash<std::string_view>{}(member.key()), (*this)(member.value()));
    return sum;
  }
  }
  return 0;
}

bool JsonValueEqual::operator()(const boost::json::value &a, const boost::json::value &b) const {
  if (isNumber(a) || isNumber(b))
    return isNumber(a) && isNumber(b) &&
           (numberOf(a) == numberOf(b) || (std::isnan(numberOf(a)) && std::isnan(numberOf(b))));
  if (a.kind() != b.kind())
    return false;
  using boost::json::kind;
  switch (a.kind()) {
  case kind::null: return true;
  case kind::bool_: return a.get_bool() == b.get_bool();
  case kind::string: return a.get_string() == b.get_string();
  case kind::array: {
    const auto &x = a.get_array();
    const auto &y = b.get_array();
    if (x.size() != y.size())
      return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (!(*this)(x[i], y[i]))
        return false;
    return true;
  }
  case kind::object: {
    const auto &x = a.get_object();
    const auto &y = b.get_object();
    if (x.size() != y.size())
      return false;
    for (const auto &member : x) {
      const auto *other = y.if_contains(member.key());
      if (!other || !(*this)(member.value(), *other))
        return false;
    }
    return true;
  }
  default: return false;
  }
}

void QueueSet::add(boost::json::value member) {
  if (has(member))
    return;
  queue_.push_back(std::move(member));
  set_.insert(&queue_.back());
  while (queue_.size() > capacity_) {
    set_.erase(&queue_.front());
    queue_.pop_front();
  }
}

} // namespace qv
