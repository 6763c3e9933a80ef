/*
 * Turns a decoded page message into a PageCall, in an order that decides which fault is reported.
 * The id is taken first, so that even a refused call carries it for the reply; then come the
 * message as a whole, the command, the arguments and last an unreadable id.
 */
#include "core/page_call.h"

namespace kw {

PageCall page_call_from(JsonMessage m, std::string_view command_key) {
  PageCall call;
  const std::string key(command_key);
  if (auto it = m.value.find("id"); it != m.value.end()) {
    call.id = std::move(*it);
    call.has_id = true;
  }
  if (!m.error.empty()) {
    call.error = "The page's call cannot be read: " + m.error;
    return call;
  }
  if (auto it = m.value.find(key); it != m.value.end() && it->is_string())
    call.command = it->get<std::string>();
  if (!call.command) {
    auto bad = m.bad.find(key);
    call.error = "The page's call names no command" +
                 (bad != m.bad.end() ? ": \"" + key + "\" is " + bad->second
                                     : std::string(": \"") + key + "\" must be a string");
    return call;
  }
  // When both the arguments and the id are unreadable, only args_error is set, since this return
  // comes first.
  if (auto bad = m.bad.find("args"); bad != m.bad.end()) {
    call.args_error = "invalid args for command `" + *call.command + "`: " + bad->second;
    return call;
  }
  if (auto bad = m.bad.find("id"); bad != m.bad.end()) {
    call.error = "The page's call cannot be read: its id is " + bad->second;
    return call;
  }
  if (auto it = m.value.find("args"); it != m.value.end()) call.args = std::move(*it);
  return call;
}

PageCall read_page_call(std::string_view text) {
  return page_call_from(read_json_message(text), "cmd");
}

}  // namespace kw
