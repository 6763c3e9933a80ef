// Minisign keys and signatures: the input read as a key file and as a signature file, and the
// first one checked against the second and a fixed message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/minisign.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = kw::minisign::parse_public_key(text);
  auto sig = kw::minisign::parse_signature(text);
  // Input "<key file>\x00<signature file>" gives the fuzzer both halves to work on.
  const auto cut = text.find('\0');
  if (cut != std::string_view::npos) {
    auto k = kw::minisign::parse_public_key(text.substr(0, cut));
    auto s = kw::minisign::parse_signature(text.substr(cut + 1));
    if (k && s) {
      static const std::uint8_t message[] = "KestrelWing update";
      (void)kw::minisign::verify(*k, *s, message, sizeof message - 1);
    }
  }
  if (key && sig) (void)kw::minisign::verify(*key, *sig, data, size);
  return 0;
}
