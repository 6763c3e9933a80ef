// RFC 3339 date and time ("2024-05-01T12:30:00Z", "2024-05-01T12:30:00.5+02:00").
#pragma once

#include <string_view>

#include "core/result.h"

namespace kw {

// Checks that `text` is a whole RFC 3339 date-time: full date, "T" (or "t", or a blank as RFC
// 3339 allows), time with optional fraction, then "Z"/"z" or a numeric offset. Fields are checked
// against the calendar (leap years; second 60 for a leap second).
Status check_rfc3339(std::string_view text);

}  // namespace kw
