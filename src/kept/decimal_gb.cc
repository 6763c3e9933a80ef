#include "kept/decimal_gb.h"

#include <charconv>

namespace kw::kept {

std::string one_decimal(double value) {
  // to_chars with a precision is exact, like printf in the C locale: it rounds the binary value
  // itself, ties to even.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr);
}

std::string decimal_gb(std::uint64_t bytes) {
  return one_decimal(static_cast<double>(bytes) / 1'000'000'000.0);
}

}  // namespace kw::kept
