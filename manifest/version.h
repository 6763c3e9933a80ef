// The program's own version, held as text and as numbers.
#pragma once

#include <string_view>

#include "core/result.h"
#include "manifest/app_context.h"

namespace kw {

// Reads "MAJOR.MINOR.PATCH" (numbers without leading zeros), optionally followed by a pre-release
// ("-…") and build ("+…") part of dot-separated alphanumeric identifiers, which are not kept.
Result<Version> parse_version(std::string_view text);

}  // namespace kw
