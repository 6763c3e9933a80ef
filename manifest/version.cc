/*
 * Parses a semantic version by consuming a view from the front: three numbers with their dots,
 * then the optional suffixes. The suffixes are checked for form and dropped, so versions differing
 * only there give equal results.
 */
#include "manifest/version.h"

#include <cctype>
#include <limits>
#include <string>

namespace kw {

namespace {

bool read_number(std::string_view& s, std::uint64_t& out) {
  std::size_t n = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
  // "0" passes, "01" does not.
  if (n == 0 || (n > 1 && s[0] == '0')) return false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests before multiplying, so v cannot wrap: at 1844674407370955161 a next digit 5 still
    // fits, 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  s.remove_prefix(n);
  return true;
}

bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t run = 0;
  for (char c : s) {
    if (c == '.') {
      if (run == 0) return false;
      run = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
      ++run;
    } else {
      return false;
    }
  }
  return run > 0;
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const Error bad{"The version \"" + std::string(text) + "\" is not a semantic version"};
  std::string_view s = text;
  Version v;
  if (!read_number(s, v.major) || s.empty() || s[0] != '.') return bad;
  s.remove_prefix(1);
  if (!read_number(s, v.minor) || s.empty() || s[0] != '.') return bad;
  s.remove_prefix(1);
  if (!read_number(s, v.patch)) return bad;
  // The "+" is sought first because a build part may itself contain "-": "-rc.1+b-7" splits into
  // "-rc.1" and "b-7".
  const auto plus = s.find('+');
  std::string_view pre = s.substr(0, plus);
  if (plus != std::string_view::npos && !valid_identifiers(s.substr(plus + 1))) return bad;
  if (!pre.empty() && (pre[0] != '-' || !valid_identifiers(pre.substr(1)))) return bad;
  return v;
}

}  // namespace kw
