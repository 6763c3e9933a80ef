/*
 * Parses version texts, writes them back and puts them in order. The parser passes a shrinking
 * view through the three numbers, then cuts the rest at the first "+" and splits both parts into
 * identifiers. The reading helpers return false with a reason in `why`, which the parser wraps
 * together with the whole text. Identifiers stay texts, so numeric ones of any length can be
 * compared without overflow.
 */
#include "core/semver.h"

#include <algorithm>
#include <limits>

namespace kw {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

Error fault(std::string_view text, const std::string& why) {
  return Error{"invalid semantic version \"" + std::string(text) + "\": " + why};
}

// One of major, minor, patch: digits up to the next non-digit.
bool read_number(std::string_view& s, std::uint64_t& out, std::string& why, const char* what) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  if (n == 0) {
    why = std::string("expected a ") + what + " version number";
    return false;
  }
  // A single "0" is a valid number; "01" is not.
  if (n > 1 && s[0] == '0') {
    why = std::string("the ") + what + " version number has a leading zero";
    return false;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tests whether v * 10 + d still fits without computing it. The maximum is
    // 18446744073709551615, so after v = 1844674407370955161 a digit 5 passes and a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      why = std::string("the ") + what + " version number is too large";
      return false;
    }
    v = v * 10 + d;
  }
  out = v;
  // The view moves on only after success; on failure the caller's text and `out` are as before.
  s.remove_prefix(n);
  return true;
}

bool read_identifiers(std::string_view s, bool pre_release, std::vector<std::string>& out,
                      std::string& why) {
  const char* part = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  // Each turn takes the text up to the next dot. A dot at the end leaves one more, empty
  // identifier, so "a." is refused, and so is the empty text left by "1.2.3-".
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) {
      why = std::string("empty identifier in the ") + part;
      return false;
    }
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) {
      why = std::string("unexpected character in the ") + part + " identifier \"" +
            std::string(id) + "\"";
      return false;
    }
    // "0" and "0a" pass, "01" does not; in build metadata "01" is allowed.
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      why = "the pre-release identifier \"" + std::string(id) + "\" has a leading zero";
      return false;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Numeric identifiers (any length, leading zeros allowed in build metadata) by value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // With the leading zeros gone, more digits mean a larger number, so "9" comes before "10"; texts
  // of equal length order as their numbers do.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    const auto c = compare_numeric(a, b);
    // "01" and "1" are equal as numbers; their texts still differ.
    return c != 0 ? c : a.compare(b) <=> 0;
  }
  // A numeric identifier is below an alphanumeric one: "1.0.0-7" comes before "1.0.0-alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  // The first difference decides; when one list is the start of the other, the shorter is lower,
  // as "alpha" is below "alpha.1".
  for (std::size_t i = 0; i < n; ++i)
    if (const auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // An empty `out` marks the first identifier, which works because the parser lets no empty one
    // through.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string SemVer::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return fault(text, "empty string, expected a semantic version");
  std::string_view s = text;
  SemVer v;
  std::string why;
  if (!read_number(s, v.major, why, "major")) return fault(text, why);
  if (s.empty() || s[0] != '.') return fault(text, "expected \".\" after the major version number");
  s.remove_prefix(1);
  if (!read_number(s, v.minor, why, "minor")) return fault(text, why);
  if (s.empty() || s[0] != '.') return fault(text, "expected \".\" after the minor version number");
  s.remove_prefix(1);
  if (!read_number(s, v.patch, why, "patch")) return fault(text, why);
  // The "+" is looked for before any "-", as build metadata may itself hold hyphens: "1.2.3+a-b"
  // has no pre-release and the build "a-b".
  const std::size_t plus = s.find('+');
  const std::string_view pre = s.substr(0, plus);
  if (!pre.empty()) {
    if (pre[0] != '-') return fault(text, "unexpected character after the patch version number");
    if (!read_identifiers(pre.substr(1), true, v.pre, why)) return fault(text, why);
  }
  if (plus != std::string_view::npos && !read_identifiers(s.substr(plus + 1), false, v.build, why))
    return fault(text, why);
  return v;
}

Result<SemVer> parse_semver_lenient(std::string_view text) {
  std::string_view s = text;
  while (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  return parse_semver(s);
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // This case must come before compare_lists, which would put the empty list first and so place
  // 1.0.0 below 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Here an empty list is rightly the lowest: 1.0.0 comes before 1.0.0+1.
  return compare_lists(a.build, b.build);
}

}  // namespace kw
