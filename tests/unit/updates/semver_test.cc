/*
 * Reads version texts into SemVer values and checks their order, equality, text form and refusals.
 * The first two tests read through the helper v(), which reports a failed parse as a test failure.
 * The refusal test therefore calls the parsers itself.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// When the parse fails, a default SemVer is returned so that the calling test runs on and reports
// its other rows too.
SemVer v(const char* text) {
  auto parsed = parse_semver_lenient(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed ? "" : parsed.error_text());
  return parsed ? *parsed : SemVer{};
}

TEST(SemVer, PrecedenceFollowsSemVerWithBuildMetadataLast) {
  // Each pair: the left one is lower.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.2", "0.1.3"},
      {"0.1.9", "0.1.10"},  // numbers, not texts
      {"0.9.0", "0.10.0"},
      {"0.99.99", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},  // a pre-release is lower than its release
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-RC", "1.0.0-rc"},  // ASCII order
      {"1.0.0", "1.0.0+build"},  // no build metadata is lowest
      {"1.0.0+build.2", "1.0.0+build.10"},
      {"1.0.0+9", "1.0.0+a"},
      {"1.0.0+a", "1.0.0+a.b"},
      {"1.0.0-rc.1+zzz", "1.0.0"},  // build metadata only decides last
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Only the two texts of a row are compared with each other. Both operators are asked, so
  // operator> has to agree with operator<.
  for (const auto& [low, high] : ascending) {
    EXPECT_LT(v(low), v(high)) << low << " < " << high;
    EXPECT_GT(v(high), v(low)) << high << " > " << low;
  }
  EXPECT_EQ(v("1.2.3-rc.1+b.7"), v("1.2.3-rc.1+b.7"));
  // The lenient reader drops a leading "v" however often it is repeated, but only in lower case:
  // "V1.2.3" is among the refused texts below.
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
  EXPECT_EQ(v("vvv1.2.3"), v("1.2.3"));
}

TEST(SemVer, TextIsTheNormalFormWithoutTheLeadingV) {
  EXPECT_EQ(v("v0.2.0").text(), "0.2.0");
  EXPECT_EQ(v("1.2.3-beta.1+sha.5").text(), "1.2.3-beta.1+sha.5");
  EXPECT_EQ(v("1.0.0+001").text(), "1.0.0+001");  // build identifiers keep leading zeros
}

TEST(SemVer, RefusesWhatIsNoSemanticVersion) {
  // The last text is 2 to the power 64, one more than the largest number in the ordering test, so
  // a part that does not fit 64 bits must be refused and not wrap to 0. A numeric pre-release
  // identifier such as "01" may not start with a zero, unlike build metadata.
  const char* bad[] = {"",
                       "1",
                       "1.2",
                       "1.2.3.4",
                       "01.2.3",
                       "1.02.3",
                       "1.2.03",
                       "1.2.3-",
                       "1.2.3-01",
                       "1.2.3-a..b",
                       "1.2.3+",
                       "1.2.3+a_b",
                       " 1.2.3",
                       "1.2.3 ",
                       "V1.2.3",
                       "1.2.x",
                       "-1.2.3",
                       "1.2.3beta",
                       "18446744073709551616.0.0"};
  for (const char* text : bad) {
    auto parsed = parse_semver_lenient(text);
    EXPECT_FALSE(parsed.ok()) << '"' << text << '"';
    if (!parsed) {
      EXPECT_NE(parsed.error_text().find("invalid semantic version"), std::string::npos);
    }
  }
  EXPECT_FALSE(parse_semver("v1.2.3").ok());  // only the lenient reader drops the "v"
}

}  // namespace
}  // namespace kw
