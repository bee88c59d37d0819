#pragma once
// The command intake: turns the text of one client message into a command,
// dropping a message whose id was among the last ones seen.
//
//  1. decode the text as JSON; it must be an object;
//  2. the kind is its "type" among the kind strings (none when absent/unknown);
//  3. its "id" (null when absent) is looked up among the recent ids: a repeat is
//     logged as "duplicate event: " + text and dropped;
//  4. the id is remembered (also when step 5 then fails);
//  5. a copy-text or screenshot kind is parsed with its command's fromJson; any
//     other kind gives nothing.
// A failing step is logged as "failed to parse command from client: " + text +
// ", " + the error's text. Log lines show the client's text through
// logExcerpt (its first 1000 characters, control characters escaped).

#include "service/server/queue_set.h"
#include "service/server/wire.h"

#include <optional>
#include <string>

namespace qv {

class Logger;

class CommandIntake {
public:
  static constexpr std::size_t recentIdCapacity = 1000;

  explicit CommandIntake(Logger &logger, std::size_t capacity = recentIdCapacity)
      : logger_(logger), recentIds_(capacity) {}

  std::optional<ClientCommand> onCommandEvent(const std::string &text);

  const QueueSet &recentIds() const { return recentIds_; }

private:
  Logger &logger_;
  QueueSet recentIds_;
};

} // namespace qv
