// RFC 3339 date-times: the check answers for any text, and a text it accepts stays accepted with
// its letters in the other case.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/rfc3339.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (kw::check_rfc3339(text)) {
    std::string other = text;
    for (char& c : other)
      if (c == 'T' || c == 't' || c == 'Z' || c == 'z') c ^= 0x20;
    KW_FUZZ_CHECK(kw::check_rfc3339(other).ok());
  }
  return 0;
}
