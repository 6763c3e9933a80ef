/*
 * Checks, repairs, cuts, counts and lower-cases UTF-8 text, and words system errors. Validation,
 * repair and Unicode lower-casing share one strict decoder and step by the sequence length where
 * it is valid, or by the length of the invalid part, which is at least 1, so their loops end.
 * Cutting and counting look only at the kind of each byte and expect valid input.
 */
#include "core/text.h"

#include <locale.h>
#include <wctype.h>
#include <cstring>
#include <cwctype>

namespace kw {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid there; `consumed`
// tells how many bytes form the maximal invalid subpart in that case.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& consumed, char32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  consumed = 1;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  std::size_t len;
  // Only the second byte's range varies: after E0 and F0 it shuts out overlong forms, after ED the
  // surrogates D800 to DFFF, and after F4 values past 10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (t < l || t > h) return 0;
    v = (v << 6) | (t & 0x3F);
    // Counts the good bytes so far: for E2 82 41 the third byte fails with consumed at 2, so
    // lossy_utf8 writes one replacement and goes on at 41.
    consumed = k + 1;
  }
  consumed = len;
  if (cp) *cp = v;
  return len;
}

}  // namespace

// Expects a code point up to 10FFFF that is no surrogate, and does not check it. U+20AC, for one,
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0, consumed;
  while (i < s.size()) {
    std::size_t n = utf8_seq(s, i, consumed, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, consumed;
  while (i < s.size()) {
    std::size_t n = utf8_seq(s, i, consumed, nullptr);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the step, so a sequence cut off at the end can carry i past the
    // text; the min below brings it back.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i += len;
    ++count;
  }
  return std::string(s.substr(0, std::min(i, s.size())));
}

std::size_t count_chars(std::string_view s) {
  std::size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), one for each character.
  for (unsigned char c : s) count += (c & 0xC0) != 0x80;
  return count;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte is its own code point: E9 becomes C3 A9.
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view s) {
  // towlower follows the C library's Unicode tables in a UTF-8 locale; ASCII is handled without
  // one, so "Windows" and "PROGRAM FILES" compare right in any locale.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, consumed;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = utf8_seq(s, i, consumed, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    } else if (cp == 0x130) {
      out += "i\xCC\x87";  // İ lower-cases to i + combining dot above
    } else {
      // Without the locale, characters beyond ASCII are kept as they are.
      append_utf8(out,
                  utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8)) : cp);
    }
    i += n;
  }
  return out;
}

std::string os_error_text(int code) {
  char buf[256];
  // This is the GNU form, which returns the text's address; that need not be buf, so only msg is
  // read.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

}  // namespace kw
