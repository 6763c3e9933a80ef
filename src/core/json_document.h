// Reading one whole JSON document that came from outside the program (a reply of the service, a
// stored file): the text is checked first by the one iterative scanner, so that nothing after
// the value, no NUL byte and no nesting past the bound gets through, and only a text that passes
// is built into a value, which then cannot be deep enough to exhaust a stack when it is copied,
// walked or destroyed.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "core/json_message.h"
#include "core/result.h"

namespace kw {

// The document's value, or a description of the first fault found in it.
Result<nlohmann::json> read_json_document(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace kw
