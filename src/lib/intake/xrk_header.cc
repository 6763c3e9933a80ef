/*
 * Recognises a logger file by a marker near its start and extracts text from tagged records. A tag
 * match is only a candidate: `xrk_record_text` checks the record's head and length, and `xrk_tag`
 * searches on until one passes.
 */
#include "lib/intake/xrk_header.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace kw::intake {
namespace {

// Unicode white space among the Latin-1 characters.
bool is_latin1_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

}  // namespace

// The marker must lie wholly inside the window; a shorter `head` is searched as far as it goes.
bool has_logger_marker(std::string_view head) {
  const auto p = head.substr(0, kMarkerWindow).find(kLoggerMarker);
  return p != std::string_view::npos;
}

std::int32_t xrk_value_length(std::string_view rec) {
  const auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(rec[6 + k]));
  };
  // Little-endian: the bytes 2C 01 00 00 give 300. A set top bit in the fourth byte gives a
  // negative length, which `xrk_record_text` refuses.
  return static_cast<std::int32_t>(b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
}

std::optional<std::string> xrk_record_text(std::string_view rec, std::uint64_t room,
                                           std::size_t max_chars) {
  if (room < kXrkRecordHead || rec[11] != '>') return std::nullopt;
  const std::int32_t len = xrk_value_length(rec);
  // Testing the sign first keeps a negative length from turning into a huge unsigned one in the
  // sum.
  if (len <= 0 || kXrkRecordHead + static_cast<std::uint64_t>(len) > room) return std::nullopt;
  // The full length had to fit, but only its start is used: 300 bytes with a `max_chars` of 64
  // give the first 64.
  std::string_view value = rec.substr(kXrkRecordHead, std::min<std::uint64_t>(len, max_chars));
  // Cut at the first zero byte before trimming, so blanks in front of it go too.
  if (const void* nul = std::memchr(value.data(), 0, value.size()))
    value = value.substr(0, static_cast<const char*>(nul) - value.data());
  while (!value.empty() && is_latin1_space(static_cast<unsigned char>(value.front())))
    value.remove_prefix(1);
  while (!value.empty() && is_latin1_space(static_cast<unsigned char>(value.back())))
    value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return latin1_to_utf8(value);
}

std::optional<std::string> xrk_tag(std::string_view data, std::string_view tag,
                                   std::size_t max_chars) {
  std::string needle = "<h";
  needle += tag;
  for (std::size_t from = 0;;) {
    const std::size_t p = data.find(needle, from);
    if (p == std::string_view::npos) return std::nullopt;
    // Moves on by one byte, not by a record, because a refused match's length cannot be relied on.
    from = p + 1;
    if (auto text = xrk_record_text(data.substr(p), data.size() - p, max_chars)) return text;
  }
}

}  // namespace kw::intake
