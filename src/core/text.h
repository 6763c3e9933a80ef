// Text helpers shared by every module: UTF-8 validity, lossy decoding, cutting by characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

bool is_valid_utf8(std::string_view s);

// Decodes bytes as UTF-8, each invalid sequence replaced by U+FFFD (maximal subparts, as the
// Unicode standard recommends).
std::string lossy_utf8(std::string_view bytes);

// The first `n` Unicode scalar values of valid UTF-8 text; shorter text is returned whole.
std::string take_chars(std::string_view utf8, std::size_t n);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);

// The display text of a path or file name: its bytes as UTF-8, invalid parts as U+FFFD.
inline std::string display_text(std::string_view path_bytes) {
  return lossy_utf8(path_bytes);
}

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// ISO-8859-1 bytes to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// ASCII-only lower-casing.
std::string ascii_lower(std::string_view s);

// Full Unicode lower-casing of valid UTF-8 text.
std::string unicode_lower(std::string_view utf8);

// The system's message for errno `code`, followed by " (os error N)".
std::string os_error_text(int code);

}  // namespace kw
