#include "core/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "platform/platform.h"

namespace kw {
namespace {

TEST(AlignedBytes, StorageOfAPageOrMoreStartsOnAPageBoundary) {
  EXPECT_EQ(page_size() % 4096, 0u);
  // Sizes around the page, a read block and the largest chunk; odd sizes too.
  const std::size_t sizes[] = {page_size(), page_size() + 1, 3 * page_size() - 5, 75 + (1 << 20),
                               33'554'432};
  for (std::size_t size : sizes) {
    AlignedBytes made(size);
    EXPECT_TRUE(page_aligned(made.data())) << size;
    AlignedBytes filled(size, 0x5a);
    EXPECT_TRUE(page_aligned(filled.data())) << size;
    EXPECT_EQ(filled[size - 1], 0x5a);
    AlignedBytes reserved;
    reserved.reserve(size);
    EXPECT_TRUE(page_aligned(reserved.data())) << size;
    const AlignedBytes copy = filled;  // a copy is as fast to read into as the original
    EXPECT_TRUE(page_aligned(copy.data())) << size;
    EXPECT_EQ(copy, filled);
  }
}

TEST(AlignedBytes, GrowingKeepsTheBytesAndTheAlignment) {
  AlignedBytes b;
  for (std::size_t i = 0; i < 5 * page_size(); ++i) {
    b.push_back(static_cast<std::uint8_t>(i * 7));
    if (b.capacity() >= page_size()) {
      ASSERT_TRUE(page_aligned(b.data())) << b.size();
    }
  }
  for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<std::uint8_t>(i * 7)) << i;
  b.resize(40 * page_size());
  EXPECT_TRUE(page_aligned(b.data()));
  EXPECT_EQ(b[5 * page_size() - 1], static_cast<std::uint8_t>((5 * page_size() - 1) * 7));
}

TEST(AlignedBytes, TheStorageTravelsThroughTheSeamWithoutACopy) {
  // What a read fills is what the page reply, the scheme answer and the upload hand on.
  platform::Bytes bytes(1 << 20, 1);
  const std::uint8_t* storage = bytes.data();
  platform::Reply reply = platform::Reply::raw(std::move(bytes));
  EXPECT_EQ(reply.bytes.data(), storage);
  platform::SchemeResponse answer{206, {}, std::move(reply.bytes)};
  EXPECT_EQ(answer.body.data(), storage);
  platform::Payload payload = std::move(answer.body);
  EXPECT_EQ(std::get<platform::Bytes>(payload).data(), storage);
}

}  // namespace
}  // namespace kw
