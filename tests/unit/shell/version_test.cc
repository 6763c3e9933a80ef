/*
 * Runs one table of texts through parse_version, checking which are accepted and, for those, the
 * three numbers; pre-release and build suffixes are accepted and leave the numbers unchanged.
 */
#include "manifest/version.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(ParseVersion, AcceptsSemanticVersionsOnly) {
  struct Case {
    const char* text;
    bool ok;
    std::uint64_t major, minor, patch;
  };
  // The last text has a major number above the 64-bit maximum, 18446744073709551615, so it must be
  // refused, not wrapped.
  for (const Case c : {Case{"0.1.2", true, 0, 1, 2}, Case{"10.20.30", true, 10, 20, 30},
                       Case{"1.0.0-rc.1", true, 1, 0, 0}, Case{"1.0.0+build.5", true, 1, 0, 0},
                       Case{"1.0.0-beta+exp.sha.5114f85", true, 1, 0, 0}, Case{"", false, 0, 0, 0},
                       Case{"1.2", false, 0, 0, 0}, Case{"01.2.3", false, 0, 0, 0},
                       Case{"1.2.3.4", false, 0, 0, 0}, Case{"v1.2.3", false, 0, 0, 0},
                       Case{"1.2.3-", false, 0, 0, 0}, Case{"1.2.3-a..b", false, 0, 0, 0},
                       Case{"1.2.x", false, 0, 0, 0}, Case{"1.2.3 ", false, 0, 0, 0},
                       Case{"99999999999999999999.0.0", false, 0, 0, 0}}) {
    auto v = parse_version(c.text);
    // This has to be an ASSERT: the lines below dereference v, which holds no version after a
    // failed parse.
    ASSERT_EQ(v.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
  }
}

}  // namespace
}  // namespace kw
