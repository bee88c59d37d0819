// Client texts: JSON decoding, command parsing, and writing any parsed value
// or raw text back as JSON, which must always be valid UTF-8 JSON again.
#include "service/server/json_writer.h"
#include "service/server/queue_set.h"
#include "service/server/wire.h"

#include <boost/json/parse.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool hasNonFinite(const boost::json::value &value) {
  if (value.is_double())
    return !std::isfinite(value.get_double());
  if (value.is_array()) {
    for (const auto &item : value.get_array())
      if (hasNonFinite(item))
        return true;
  }
  if (value.is_object()) {
    for (const auto &member : value.get_object())
      if (hasNonFinite(member.value()))
        return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);

  // Any bytes, written as a JSON string, read back as valid JSON.
  std::string written;
  qv::JsonWriter::appendString(written, text);
  if (!qv::isValidUtf8(written))
    std::abort();
  boost::system::error_code error;
  auto back = boost::json::parse(written, error);
  if (error || !back.is_string())
    std::abort();
  if (qv::isValidUtf8(text) && back.get_string() != text)
    std::abort();

  auto value = boost::json::parse(text, error);
  if (error)
    return 0;
  static qv::QueueSet recent(16);
  if (!recent.has(value))
    recent.add(value);
  if (!recent.has(value))
    std::abort();
  if (value.is_object()) {
    const auto &object = value.get_object();
    for (int kind = 0; kind < 2; ++kind) {
      try {
        boost::json::object again = kind == 0
                                        ? qv::ClientCopyTextCommand::fromJson(object).toJson()
                                        : qv::ClientScreenShotCommand::fromJson(object).toJson();
        auto parsedAgain = kind == 0 ? qv::ClientCopyTextCommand::fromJson(again).toJson()
                                     : qv::ClientScreenShotCommand::fromJson(again).toJson();
        if (parsedAgain != again)
          std::abort();
      } catch (const qv::CommandParseError &) {
      }
    }
  }
  try {
    auto out = qv::JsonWriter::write(value);
    auto reread = boost::json::parse(out, error);
    if (error || !qv::isValidUtf8(out) || reread.kind() != value.kind())
      std::abort();
  } catch (const qv::JsonWriteError &) {
    // Only a real that is not finite (a huge exponent) may fail.
    if (!hasNonFinite(value))
      std::abort();
  }
  return 0;
}
