/*
 * Checks the two lookups on XRK bytes held in memory: xrk_tag, which gives the text of the first
 * usable record of a tag, and has_logger_marker, which looks for "<hCNF" near the start. The
 * records come from xrk_record, whose separate length argument lets a case claim a length that its
 * value does not have.
 */
#include "lib/intake/xrk_header.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "xrk_records.h"

namespace kw::intake {
namespace {

using testing::xrk_record;

TEST(XrkTag, PassesOverUnusableRecordsToALaterOne) {
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> want;
  };
  // Put behind a bad record, this shows that the search goes on after it; its two trailing blanks
  // also have to be trimmed.
  const std::string good = xrk_record("TRK", 5, "Spa  ");
  // In "value past the end" the length field says 4 but three bytes follow, so the record does not
  // count. In "NUL ends the value" all 8 bytes are present, yet the text stops at the NUL after
  // "Sp". Bytes above 7F are read as Latin-1 and returned as UTF-8, so E9 becomes C3 A9.
  const Case cases[] = {
      {"plain", xrk_record("TRK", 3, "Spa"), "Spa"},
      {"none", xrk_record("VEH", 3, "Van"), std::nullopt},
      {"zero length", xrk_record("TRK", 0, "") + good, "Spa"},
      {"negative length", xrk_record("TRK", -3, "Bad") + good, "Spa"},
      {"no closing >", xrk_record("TRK", 3, "Bad", ']') + good, "Spa"},
      {"blanks and NULs", xrk_record("TRK", 6, std::string(" \t\0\0 \r", 6)) + good, "Spa"},
      {"value past the end", "x" + xrk_record("TRK", 4, "Spa"), std::nullopt},
      {"header cut short", std::string("<hTRK\x01\x03\0\0", 9), std::nullopt},
      {"value ends exactly at the end", xrk_record("TRK", 3, "Spa"), "Spa"},
      {"NUL ends the value", xrk_record("TRK", 8, std::string("Sp\0aXXXX", 8)), "Sp"},
      {"Latin-1", xrk_record("TRK", 4, "Z\xE9lo"), "Z\xC3\xA9lo"},
      {"Latin-1 blanks trimmed", xrk_record("TRK", 5, "\xA0Spa\x85"), "Spa"},
      {"non-Latin-1-space kept", xrk_record("TRK", 4, "\x1FSpa"), "\x1FSpa"},
      {"the first usable wins", xrk_record("TRK", 3, "One") + xrk_record("TRK", 3, "Two"), "One"},
  };
  for (const auto& c : cases) EXPECT_EQ(xrk_tag(c.data, "TRK", 32), c.want) << c.what;
}

TEST(XrkTag, CutsToTheMaximumBeforeTrimming) {
  // 40 characters: the first 32 are kept, then the trailing blank is trimmed.
  const std::string value = std::string(31, 'A') + " " + std::string(8, 'B');
  EXPECT_EQ(xrk_tag(xrk_record("TRK", 40, value), "TRK", 32), std::string(31, 'A'));
  // The limit comes from the caller: 70 characters are cut to 64 here, where the case above
  // allowed 32.
  EXPECT_EQ(xrk_tag(xrk_record("RCR", 70, std::string(70, 'd')), "RCR", 64), std::string(64, 'd'));
}

TEST(LoggerMarker, CountsOnlyAtTheFirst4096Offsets) {
  EXPECT_FALSE(has_logger_marker(""));
  EXPECT_FALSE(has_logger_marker("<hCN"));
  EXPECT_TRUE(has_logger_marker("<hCNF"));
  EXPECT_TRUE(has_logger_marker(std::string(4095, 'x') + "<hCNF"));
  EXPECT_FALSE(has_logger_marker(std::string(4096, 'x') + "<hCNF"));
  // The last offset that counts is 4095 and the marker has 5 bytes, so 4095 + 5 = 4100 bytes are
  // enough to decide.
  EXPECT_EQ(kMarkerWindow, 4100u);
}

}  // namespace
}  // namespace kw::intake
