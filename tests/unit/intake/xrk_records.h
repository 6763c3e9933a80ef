// Building XRK header records for the intake tests.
#pragma once

#include <cstdint>
#include <string>

namespace kw::intake::testing {

// "<h", the tag, a filler byte, the length field `len`, a filler byte, `close`, then `value`.
inline std::string xrk_record(const std::string& tag, std::int32_t len, const std::string& value,
                              char close = '>') {
  std::string r = "<h" + tag + "\x01";
  const auto u = static_cast<std::uint32_t>(len);
  for (int i = 0; i < 4; ++i) r += static_cast<char>((u >> (8 * i)) & 0xFF);
  r += '\x02';
  r += close;
  return r + value;
}

// A record whose length field is its value's size.
inline std::string xrk_record(const std::string& tag, const std::string& value) {
  return xrk_record(tag, static_cast<std::int32_t>(value.size()), value);
}

}  // namespace kw::intake::testing
