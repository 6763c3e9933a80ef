#include "lib/intake/xrk_tag_search.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "lib/intake/xrk_header.h"
#include "xrk_records.h"

namespace kw::intake {
namespace {

using testing::xrk_record;

constexpr std::array<XrkTagQuery, 2> kQueries = {{{"TRK", 32}, {"RCR", 64}}};

// Feeds `data` in pieces of `piece` bytes, as a reader would, checking what is handed on.
void feed(XrkTagSearch& search, const std::string& data, std::size_t piece) {
  std::string held;
  for (std::size_t at = 0;;) {
    const std::size_t n = std::min(piece, data.size() - at);
    held += data.substr(at, n);
    at += n;
    const bool last = at == data.size();
    const std::size_t done = search.scan(held, last);
    held.erase(0, done);
    ASSERT_LE(held.size(), search.max_left_over());
    if (last) {
      EXPECT_TRUE(held.empty());
      return;
    }
  }
}

TEST(XrkTagSearch, HandsOnNoMoreThanOneRecordsWindow) {
  std::string data = std::string(100, '<') + xrk_record("TRK", std::string(40, 'T')) +
                     xrk_record("RCR", std::string(64, '<')) + std::string(100, 'h');
  for (std::size_t piece : {1, 3, 64, 75, 76, 1000}) {
    XrkTagSearch search(kQueries, data.size());
    feed(search, data, piece);
    EXPECT_EQ(search.text(0), xrk_tag(data, "TRK", 32)) << piece;
    EXPECT_EQ(search.text(1), xrk_tag(data, "RCR", 64)) << piece;
    EXPECT_TRUE(search.fits_length());
  }
}

TEST(XrkTagSearch, DataEndingBeforeItsLengthIsToldWhenAFoundTextRanPastTheEnd) {
  const std::string early = xrk_record("TRK", "Spa") + std::string(100, 'z');
  // Its length field reaches 1012 bytes on, far beyond what arrives.
  const std::string long_value = xrk_record("TRK", 1000, "Monza") + std::string(100, 'z');
  struct Case {
    const char* what;
    std::string data;      // the bytes that arrive
    std::uint64_t length;  // the length known beforehand
    bool fits;
  };
  const Case cases[] = {
      {"as long as told", early, early.size(), true},
      {"shorter, found text within it", early, early.size() + 500, true},
      {"shorter, found text past its end", long_value, 2000, false},
      {"shorter, nothing found", std::string(30, 'z'), 500, true},
  };
  for (const auto& c : cases) {
    XrkTagSearch search(kQueries, c.length);
    feed(search, c.data, 7);
    EXPECT_EQ(search.fits_length(), c.fits) << c.what;
    if (c.fits) {
      EXPECT_EQ(search.text(0), xrk_tag(c.data, "TRK", 32)) << c.what;
    }
  }
}

TEST(XrkTagSearch, RecordsDecidedInTheLastPieceUseTheTrueEnd) {
  // Told 1000 bytes, but the data ends right after a record that would fit in 1000: it is
  // measured against the real end, so the value one byte past it is passed over.
  const std::string data = xrk_record("TRK", 4, "Spa");
  XrkTagSearch search(kQueries, 1000);
  EXPECT_EQ(search.scan(data, true), data.size());
  EXPECT_EQ(search.text(0), std::nullopt);
  EXPECT_TRUE(search.fits_length());
}

}  // namespace
}  // namespace kw::intake
