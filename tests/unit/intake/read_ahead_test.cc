#include "lib/intake/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace kw::intake {
namespace {

std::string sample(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 % 251);
  return s;
}

// Serves `data` in order; fails the read numbered `fail_at` (from 0) when it is given.
struct Source {
  const std::string& data;
  std::size_t fail_at = static_cast<std::size_t>(-1);
  std::size_t at = 0;
  std::atomic<std::size_t> reads{0};

  BlockRead reader() {
    return [this](std::uint8_t* dest, std::size_t want) -> Result<std::size_t> {
      if (reads++ == fail_at) return Error{"Input/output error (os error 5)"};
      const std::size_t n = std::min(want, data.size() - at);
      std::memcpy(dest, data.data() + at, n);
      at += n;
      return n;
    };
  }
};

struct Shape {
  const char* what;
  std::size_t first, block;
};
// Blocks read on the caller's thread, and blocks read ahead on a second one.
constexpr Shape kShapes[] = {{"inline", 4100, 1000}, {"ahead", 1 << 20, kReadAheadBlock}};

TEST(ReadAhead, GivesTheBytesInOrderOnPageBoundariesWithTheCarryInFront) {
  const std::string data = sample(3 * 1024 * 1024 + 13);
  for (const Shape& shape : kShapes) {
    Source src{data};
    ReadAhead reads(src.reader(), data.size(), shape.first, shape.block, page_size());
    std::string got;
    std::span<const std::uint8_t> carry;
    for (std::size_t k = 0;; ++k) {
      auto block = reads.next(carry);
      ASSERT_TRUE(block) << block.error_text();
      ASSERT_TRUE(page_aligned(block->data)) << shape.what << " " << k;
      ASSERT_EQ(block->size, std::min(k == 0 ? shape.first : shape.block, data.size() - got.size()))
          << shape.what << " " << k;
      // What was carried lies just in front of the block.
      ASSERT_EQ(std::memcmp(block->data - carry.size(), data.data() + got.size() - carry.size(),
                            carry.size()),
                0)
          << shape.what << " " << k;
      got.append(reinterpret_cast<const char*>(block->data), block->size);
      carry = std::span(block->data + block->size - std::min<std::size_t>(block->size, 75),
                        std::min<std::size_t>(block->size, 75));
      if (block->last) break;
    }
    EXPECT_EQ(got, data) << shape.what;
  }
}

TEST(ReadAhead, DataEndingEarlyEndsWithAShortBlock) {
  const std::string data = sample(600'000);
  for (const Shape& shape : kShapes) {
    Source src{data};
    // The length known at first is larger than what the data holds: it shrank meanwhile.
    ReadAhead reads(src.reader(), 5'000'000, shape.first, shape.block, page_size());
    std::size_t total = 0;
    for (;;) {
      auto block = reads.next();
      ASSERT_TRUE(block) << block.error_text();
      total += block->size;
      if (block->last) break;
    }
    EXPECT_EQ(total, data.size()) << shape.what;
  }
}

TEST(ReadAhead, AFailedReadIsTheLastThingGiven) {
  const std::string data = sample(4 * 1024 * 1024);
  for (const Shape& shape : kShapes) {
    Source src{data, 2};
    ReadAhead reads(src.reader(), data.size(), shape.first, shape.block, page_size());
    ASSERT_TRUE(reads.next());
    ASSERT_TRUE(reads.next());
    auto failed = reads.next();
    ASSERT_FALSE(failed) << shape.what;
    EXPECT_EQ(failed.error_text(), "Input/output error (os error 5)");
    EXPECT_EQ(src.reads.load(), 3u) << shape.what;  // nothing is read after the failure
  }
}

TEST(ReadAhead, StoppingBeforeTheEndWaitsForNoMoreReads) {
  const std::string data = sample(8 * 1024 * 1024);
  for (const Shape& shape : kShapes) {
    Source src{data};
    {
      ReadAhead reads(src.reader(), data.size(), shape.first, shape.block, page_size());
      ASSERT_TRUE(reads.next());
    }
    // At most the block given and the one read ahead of it.
    EXPECT_LE(src.reads.load(), 2u) << shape.what;
  }
}

}  // namespace
}  // namespace kw::intake
