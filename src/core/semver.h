// Semantic versions (SemVer 2.0.0): parsing, text form and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, in order
  std::vector<std::string> build;  // build-metadata identifiers, in order

  std::string text() const;  // "1.2.3-beta.1+sha.5"
};

// Reads a whole text as a semantic version: numbers without leading zeros, pre-release
// identifiers without leading zeros in numeric ones, build identifiers of [0-9A-Za-z-].
Result<SemVer> parse_semver(std::string_view text);

// The same after dropping every leading "v" ("v1.2.3", "vv1.2.3").
Result<SemVer> parse_semver_lenient(std::string_view text);

// Precedence by SemVer 2.0.0 (major, minor, patch, then the pre-release, a version with one
// being lower), with build metadata as a last criterion so that two versions compare equal only
// when they are the same: no build is lowest, then identifier by identifier (numeric ones as
// numbers and below alphanumeric ones, alphanumeric ones in ASCII order), a shorter list lower.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

inline bool operator==(const SemVer& a, const SemVer& b) {
  return compare_semver(a, b) == 0;
}
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  return compare_semver(a, b);
}

}  // namespace kw
