#pragma once
// QueueSet: a bounded set that forgets its oldest members. Members are JSON
// values compared by value: texts by their characters, numbers by their value
// (1 and 1.0 are the same), arrays and objects member by member.
//
// A member is kept as a fixed-size digest of its canonical text, never as the
// value itself, so a client that sends large ids cannot make the set hold
// them: its memory is bounded by the capacity alone.

#include <boost/json/value.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <unordered_set>

namespace qv {

// SHA-1 of a JSON value's canonical text: numbers by their value as reals
// (-0 as 0, every NaN alike), object members in the order of their keys.
using JsonDigest = std::array<unsigned char, 20>;
JsonDigest digestOf(const boost::json::value &value);

struct JsonDigestHash {
  std::size_t operator()(const JsonDigest &digest) const;
};

class QueueSet {
public:
  explicit QueueSet(std::size_t capacity = 1000) : capacity_(capacity) {}
  QueueSet(const QueueSet &) = delete;
  QueueSet &operator=(const QueueSet &) = delete;

  bool has(const boost::json::value &member) const { return set_.contains(digestOf(member)); }
  // Appends `member`, then forgets the oldest members beyond the capacity. A
  // member that is already present is left where it is.
  void add(const boost::json::value &member);

  std::size_t size() const { return queue_.size(); }
  std::size_t capacity() const { return capacity_; }

private:
  std::size_t capacity_;
  std::deque<JsonDigest> queue_; // oldest first
  std::unordered_set<JsonDigest, JsonDigestHash> set_;
};

} // namespace qv
