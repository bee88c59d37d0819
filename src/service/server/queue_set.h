#pragma once
// QueueSet: a bounded set that forgets its oldest members. Members are JSON
// values compared by value: texts by their characters, numbers by their value
// (1 and 1.0 are the same), arrays and objects member by member.

#include <boost/json/value.hpp>

#include <cstddef>
#include <deque>
#include <unordered_set>

namespace qv {

struct JsonValueHash {
  std::size_t operator()(const boost::json::value &value) const;
  std::size_t operator()(const boost::json::value *value) const { return (*this)(*value); }
};

struct JsonValueEqual {
  bool operator()(const boost::json::value &a, const boost::json::value &b) const;
  bool operator()(const boost::json::value *a, const boost::json::value *b) const {
    return (*this)(*a, *b);
  }
};

class QueueSet {
public:
  explicit QueueSet(std::size_t capacity = 1000) : capacity_(capacity) {}
  QueueSet(const QueueSet &) = delete;
  QueueSet &operator=(const QueueSet &) = delete;

  bool has(const boost::json::value &member) const { return set_.contains(&member); }
  // Appends `member`, then forgets the oldest members beyond the capacity. A
  // member that is already present is left where it is.
  void add(boost::json::value member);

  std::size_t size() const { return queue_.size(); }
  std::size_t capacity() const { return capacity_; }

private:
  std::size_t capacity_;
  std::deque<boost::json::value> queue_; // oldest first; elements never move
  std::unordered_set<const boost::json::value *, JsonValueHash, JsonValueEqual> set_;
};

} // namespace qv
