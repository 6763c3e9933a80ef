// Logger file headers: the marker test looks only at the window of start offsets, and a tag's
// text is never empty, never longer than asked, and trimmed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lib/intake/xrk_header.h"

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters of UTF-8 text (ISO-8859-1 decodes to one or two bytes each).
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool marked = kw::intake::has_logger_marker(bytes);
  const auto at = bytes.find(kw::intake::kLoggerMarker);
  KW_FUZZ_CHECK(marked == (at != std::string_view::npos && at < kw::intake::kMarkerStartOffsets));
  const std::size_t max_chars = size ? data[0] % 40 : 10;
  for (std::string_view tag : {"VEH", "CMP", "TRK", "NDV", ""}) {
    const auto text = kw::intake::xrk_tag(bytes, tag, max_chars);
    if (!text) continue;
    KW_FUZZ_CHECK(!text->empty() && characters(*text) <= max_chars);
    KW_FUZZ_CHECK(!is_blank(text->front()) && !is_blank(text->back()));
  }
  return 0;
}
