// The settings file's reader: a document either gives the watch flag or is refused, and a flag
// written back reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto watch = kw::parse_settings(text);
  if (watch)
    KW_FUZZ_CHECK(kw::parse_settings(*watch ? R"({"watch":true})" : R"({"watch":false})") == watch);
  return 0;
}
