// The settings file's reader: a document either gives the watch flag or is refused, and a flag
// written back reads the same; other members nest as deep as they like.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "deep_input.h"
#include "fuzz_check.h"
#include "lib/settings.h"

namespace {

void check(std::string_view text) {
  const auto watch = kw::parse_settings(text);
  if (watch)
    KW_FUZZ_CHECK(kw::parse_settings(*watch ? R"({"watch":true})" : R"({"watch":false})") == watch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kw::fuzz::check_as_is_and_deep(data, size, check);
}
