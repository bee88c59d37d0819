/*
 * Decodes one client message, drops it when its id was seen recently, and builds a copy-text or
 * screenshot command from it; any failure is caught and logged, giving no command.
 */
#include "service/server/command_intake.h"

#include "service/logger.h"
#include "service/server/log_excerpt.h"

#include <boost/json/parse.hpp>

namespace qv {

std::optional<ClientCommand> CommandIntake::onCommandEvent(const std::string &text) {
  try {
    boost::system::error_code error;
    auto value = boost::json::parse(text, error);
    if (error)
      throw std::runtime_error("not JSON: " + error.message());
    if (!value.is_object())
      throw std::runtime_error("the message is not a JSON object");
    const auto &object = value.get_object();

    // An unknown or non-string type leaves kind empty, but the message still goes through the id
    // check.
    std::optional<WsEventType> kind;
    if (const auto *type = object.if_contains("type"); type && type->is_string())
      kind = wsEventTypeValues().value(type->get_string());

    // A missing id is looked up and remembered as JSON null.
    static const boost::json::value absent(nullptr);
    const auto *idMember = object.if_contains("id");
    const auto &id = idMember ? *idMember : absent;
    if (recentIds_.has(id)) {
      logger_.info("duplicate event: " + logExcerpt(text));
      return std::nullopt;
    }
    // The id is stored before the command is parsed, so a message that then fails to parse still
    // counts as seen.
    recentIds_.add(id);

    if (kind == WsEventType::CLIENT_COPY_TEXT_COMMAND)
      return ClientCopyTextCommand::fromJson(object);
    if (kind == WsEventType::CLIENT_SCREENSHOT_COMMAND)
      return ClientScreenShotCommand::fromJson(object);
    return std::nullopt;
  } catch (const std::exception &e) {
    logger_.error("failed to parse command from client: " + logExcerpt(text) + ", " +
                  logExcerpt(e.what()));
    return std::nullopt;
  }
}

} // namespace qv
