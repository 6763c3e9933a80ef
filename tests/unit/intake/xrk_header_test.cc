#include "lib/intake/xrk_header.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kw::intake {
namespace {

// One header record: "<h", the tag, a filler byte, the length field, a filler byte, ">", value.
std::string record(const std::string& tag, std::int32_t len, const std::string& value,
                   char close = '>') {
  std::string r = "<h" + tag + "\x01";
  const auto u = static_cast<std::uint32_t>(len);
  for (int i = 0; i < 4; ++i) r += static_cast<char>((u >> (8 * i)) & 0xFF);
  r += '\x02';
  r += close;
  return r + value;
}

TEST(XrkTag, PassesOverUnusableRecordsToALaterOne) {
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> want;
  };
  const std::string good = record("TRK", 5, "Spa  ");
  const Case cases[] = {
      {"plain", record("TRK", 3, "Spa"), "Spa"},
      {"none", record("VEH", 3, "Van"), std::nullopt},
      {"zero length", record("TRK", 0, "") + good, "Spa"},
      {"negative length", record("TRK", -3, "Bad") + good, "Spa"},
      {"no closing >", record("TRK", 3, "Bad", ']') + good, "Spa"},
      {"blanks and NULs", record("TRK", 6, std::string(" \t\0\0 \r", 6)) + good, "Spa"},
      {"value past the end", "x" + record("TRK", 4, "Spa"), std::nullopt},
      {"header cut short", std::string("<hTRK\x01\x03\0\0", 9), std::nullopt},
      {"value ends exactly at the end", record("TRK", 3, "Spa"), "Spa"},
      {"NUL ends the value", record("TRK", 8, std::string("Sp\0aXXXX", 8)), "Sp"},
      {"Latin-1", record("TRK", 4, "Z\xE9lo"), "Z\xC3\xA9lo"},
      {"Latin-1 blanks trimmed", record("TRK", 5, "\xA0Spa\x85"), "Spa"},
      {"non-Latin-1-space kept", record("TRK", 4, "\x1FSpa"), "\x1FSpa"},
      {"the first usable wins", record("TRK", 3, "One") + record("TRK", 3, "Two"), "One"},
  };
  for (const auto& c : cases) EXPECT_EQ(xrk_tag(c.data, "TRK", 32), c.want) << c.what;
}

TEST(XrkTag, CutsToTheMaximumBeforeTrimming) {
  // 40 characters: the first 32 are kept, then the trailing blank is trimmed.
  const std::string value = std::string(31, 'A') + " " + std::string(8, 'B');
  EXPECT_EQ(xrk_tag(record("TRK", 40, value), "TRK", 32), std::string(31, 'A'));
  EXPECT_EQ(xrk_tag(record("RCR", 70, std::string(70, 'd')), "RCR", 64), std::string(64, 'd'));
}

TEST(LoggerMarker, CountsOnlyAtTheFirst4096Offsets) {
  EXPECT_FALSE(has_logger_marker(""));
  EXPECT_FALSE(has_logger_marker("<hCN"));
  EXPECT_TRUE(has_logger_marker("<hCNF"));
  EXPECT_TRUE(has_logger_marker(std::string(4095, 'x') + "<hCNF"));
  EXPECT_FALSE(has_logger_marker(std::string(4096, 'x') + "<hCNF"));
  EXPECT_EQ(kMarkerWindow, 4100u);
}

}  // namespace
}  // namespace kw::intake
