#include "core/base64.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Base64, RoundTripsAndSkipsLineBreaks) {
  const Bytes data = {0, 1, 2, 0xFD, 0xFE, 0xFF, 'k', 'w'};
  EXPECT_EQ(base64_encode(data), "AAEC/f7/a3c=");
  EXPECT_EQ(base64_decode("AAEC/f7/a3c="), data);
  // As `base64` writes files: lines of 76 characters and a final line break.
  EXPECT_EQ(base64_decode("AAEC\n/f7/\r\na3c=\n"), data);
  EXPECT_EQ(base64_decode(""), Bytes{});
  EXPECT_EQ(base64_encode({}), "");
}

TEST(Base64, RefusesWhatIsNotStandardPaddedBase64) {
  for (const char* text :
       {"AAEC/f7/a3c", "AAEC-f7_a3c=", "AAEC/f7/a3c=junk", "A", "!!!!", "a3c=a3c="})
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

}  // namespace
}  // namespace kw
