/*
 * Runs check_rfc3339 over a list of accepted texts and a list of refused ones, and asks each
 * refusal to name "RFC 3339" in its error.
 */
#include "core/rfc3339.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(Rfc3339, AcceptsDateTimesWithZoneAndFraction) {
  // 2000-02-29 is a real date because 2000 divides by 400, and second 60 is allowed for leap
  // seconds.
  for (const char* text :
       {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-05-01 12:30:00Z",
        "2024-05-01T12:30:00.123456789+02:00", "2024-05-01T23:59:59-11:30", "2024-02-29T00:00:00Z",
        "2000-02-29T00:00:00Z", "2016-12-31T23:59:60Z"}) {
    const Status s = check_rfc3339(text);
    EXPECT_TRUE(s.ok()) << text << ": " << s.error_text();
  }
}

TEST(Rfc3339, RefusesOtherFormsAndImpossibleDates) {
  // 1900 divides by 100 but not by 400, so its 29 February is refused. Hour 24, minute 60 and
  // second 61 each lie just past the accepted range.
  for (const char* text :
       {"", "2024-05-01", "2024-05-01T12:30Z", "2024-05-01T12:30:00", "2024-05-01T12:30:00+0200",
        "2024-5-01T12:30:00Z", "2024-13-01T12:30:00Z", "2024-00-10T12:30:00Z",
        "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:00:61Z",
        "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+24:00", "2024-05-01T12:00:00Z ",
        "May 1, 2024", "2024-05-01T12:00:00UTC"}) {
    const Status s = check_rfc3339(text);
    EXPECT_FALSE(s.ok()) << '"' << text << '"';
    if (!s) {
      EXPECT_NE(s.error_text().find("RFC 3339"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace kw
