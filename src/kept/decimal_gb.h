// Decimal gigabytes as the user sees them: bytes / 1,000,000,000 in 64-bit floating point, one
// digit after the point, rounded to nearest with an exact half going to the even digit.
#pragma once

#include <cstdint>
#include <string>

namespace kw::kept {

// One digit after the point, rounded exactly on the binary value of `value` (0.25 gives "0.2",
// while 0.35, stored as 0.34999…, gives "0.3").
std::string one_decimal(double value);

std::string decimal_gb(std::uint64_t bytes);

}  // namespace kw::kept
