// Reading one JSON message from an untrusted peer (a page, a test driver) without trusting its
// shape: the text is scanned once, iteratively, with the nesting depth counted as it goes, and
// each top-level member is judged on its own, so a bad member still leaves the others (above all
// the message's "id") readable.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>

namespace kw {

// The deepest nesting a message may have, its own outer object counting as the first level.
inline constexpr int kMaxJsonDepth = 128;

struct JsonMessage {
  nlohmann::json value = nlohmann::json::object();  // every top-level member that reads
  std::map<std::string, std::string> bad;           // top-level members that do not read, with why
  // Why the text as a whole is not one readable JSON object; empty when it is. `value` then
  // still holds the members that came before the fault.
  std::string error;
  bool not_object = false;  // the text is well-formed JSON, just not an object
};

// Never recurses over the input and never builds a value deeper than `max_depth`; a string with
// a lone UTF-16 surrogate escape, or a member nested deeper, makes that member bad.
JsonMessage read_json_message(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace kw
