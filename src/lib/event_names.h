// Names of the events the program and the pages send each other.
#pragma once

#include <string_view>

#include "core/result.h"

namespace kw {

// A usable event name: not empty, only ASCII letters and digits, "-", "/", ":" and "_".
Status check_event_name(std::string_view name);

}  // namespace kw
