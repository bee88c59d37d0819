/*
 * Gives each JSON value a SHA-1 digest of a canonical text and keeps those digests in a bounded
 * first-in, first-out set. CanonicalText walks a value recursively and streams tagged parts into
 * one SHA-1 context, so digestOf never builds the whole text. QueueSet::add stores each digest
 * twice: in the deque, which fixes the eviction order, and in the hash set, which answers
 * membership. JsonDigestHash lets the unordered_set hash a digest by its leading bytes.
 */
#include "service/server/queue_set.h"

#include <boost/beast/core/detail/sha1.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace {

namespace sha = boost::beast::detail;

// Feeds a value's canonical text to the digest, without building the text.
// Each part is tagged and texts carry their length, so two different values
// never give the same text.
class CanonicalText {
public:
  CanonicalText() { sha::init(context_); }

  void add(const boost::json::value &value) {
    using boost::json::kind;
    switch (value.kind()) {
    case kind::null: put("n"); break;
    case kind::bool_: put(value.get_bool() ? "t" : "f"); break;
    // All three number kinds go through one double, so 1, 1u and 1.0 produce the same text.
    case kind::int64:
    case kind::uint64:
    case kind::double_: number(value.to_number<double>()); break;
    case kind::string: text('s', value.get_string()); break;
    case kind::array: {
      const auto &array = value.get_array();
      // The count prefix and the closing bracket mark where the nested items end.
      put("a" + std::to_string(array.size()) + "[");
      for (const auto &item : array)
        add(item);
      put("]");
      break;
    }
    case kind::object: {
      const auto &object = value.get_object();
      std::vector<const boost::json::key_value_pair *> members;
      members.reserve(object.size());
      for (const auto &member : object)
        members.push_back(&member);
      // Keys are sorted so that objects holding the same members in a different order give one
      // digest.
      std::sort(members.begin(), members.end(),
                [](const auto *a, const auto *b) { return a->key() < b->key(); });
      put("o" + std::to_string(members.size()) + "{");
      for (const auto *member : members) {
        text('k', member->key());
        add(member->value());
      }
      put("}");
      break;
    }
    }
  }

  JsonDigest finish() {
    JsonDigest digest;
    sha::finish(context_, digest.data());
    return digest;
  }

private:
  void put(std::string_view part) { sha::update(context_, part.data(), part.size()); }

  void text(char tag, std::string_view value) {
    // text('s', "ab") feeds "s2:ab". The length prefix stops characters inside a string from being
    // read as the parts that follow it.
    put(std::string(1, tag) + std::to_string(value.size()) + ":");
    put(value);
  }

  void number(double value) {
    if (std::isnan(value)) {
      put("dnan"); // the reader can yield NaN (for 0e3330): all NaNs are one member
      return;
    }
    if (value == 0)
      value = 0; // -0.0 and 0.0 are the same number
    char buffer[40];
    // %.17g prints enough digits to tell any two doubles apart; for example, 0.1 gives
    // "d0.10000000000000001;". The ";" ends the number, so adjacent numbers cannot run together,
    // and the longest output fits well within 40 bytes.
    int length = std::snprintf(buffer, sizeof buffer, "d%.17g;", value);
    put(std::string_view(buffer, static_cast<std::size_t>(length)));
  }

  sha::sha1_context context_;
};

} // namespace

JsonDigest digestOf(const boost::json::value &value) {
  CanonicalText canonical;
  canonical.add(value);
  return canonical.finish();
}

// SHA-1 output is already evenly spread, so its first sizeof(size_t) bytes serve as the hash.
// memcpy avoids an unaligned read.
std::size_t JsonDigestHash::operator()(const JsonDigest &digest) const {
  std::size_t hash;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

void QueueSet::add(const boost::json::value &member) {
  auto digest = digestOf(member);
  // A duplicate returns here, so it neither refreshes its place nor takes a second slot.
  if (!set_.insert(digest).second)
    return;
  queue_.push_back(digest);
  // Each eviction erases the same digest from both containers, which keeps them in step. A
  // capacity of 0 leaves both empty after every add.
  while (queue_.size() > capacity_) {
    set_.erase(queue_.front());
    queue_.pop_front();
  }
}

} // namespace qv
