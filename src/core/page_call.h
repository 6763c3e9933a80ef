// The reader of one page call, as the page bridge receives it: {"id": ..., "cmd": "name",
// "args": {...}}. Whatever the text holds, it yields the call's id when the id itself reads, so
// that every call with an id gets exactly one reply.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/json_message.h"

namespace kw {

struct PageCall {
  nlohmann::json id;  // null when absent or unreadable
  bool has_id = false;
  std::optional<std::string> command;              // the command member, when it is a string
  nlohmann::json args = nlohmann::json::object();  // "args" as sent; an object when absent
  // The bridge's texts: `error` when the call as a whole cannot be read or names no command;
  // else `args_error` when only its arguments cannot be read (the call still names its command,
  // so it can pass the permission table before it is refused).
  std::string error;
  std::string args_error;

  bool readable() const { return error.empty() && args_error.empty(); }
};

// `command_key` names the member that holds the command ("cmd" for pages).
PageCall page_call_from(JsonMessage message, std::string_view command_key);

// read_json_message, then page_call_from with "cmd".
PageCall read_page_call(std::string_view text);

}  // namespace kw
