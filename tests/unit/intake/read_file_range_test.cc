#include "lib/intake/read_file_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/aligned_buffer.h"
#include "temp_tree.h"

namespace kw::intake {
namespace {

using testing::TempTree;

std::string text(const platform::Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(ReadFileRange, ReadsWhatTheFileHoldsInTheRange) {
  TempTree t;
  const std::string content = "0123456789abcdefghij";  // 20 bytes
  t.file("f", content);
  struct Case {
    std::uint64_t offset, len;
    std::string want;
  };
  const Case cases[] = {
      {0, 20, content}, {0, 5, "01234"}, {10, 100, "abcdefghij"},
      {19, 1, "j"},     {20, 10, ""},    {25, 10, ""},
      {0, 0, ""},       {7, 0, ""},      {0x7FFFFFFFFFFFFFFFull, 5, ""},
  };
  for (const auto& c : cases) {
    auto r = read_file_range(t.path("f"), c.offset, c.len);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(text(*r), c.want) << c.offset << "+" << c.len;
  }
}

TEST(ReadFileRange, BytesOfAPageOrMoreComeBackPageAligned) {
  // Where the kernel copies fastest; the bytes travel on in the same storage.
  TempTree t;
  std::string content(3 * 1024 * 1024 + 11, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  t.file("f", content);
  for (const std::uint64_t offset : {0ull, 1ull, 4095ull, 1'000'003ull}) {
    auto r = read_file_range(t.path("f"), offset, 2'000'000);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_TRUE(page_aligned(r->data())) << offset;
    EXPECT_EQ(text(*r), content.substr(offset, 2'000'000)) << offset;
  }
  // Read on past the size it had when opened, as a growing file is.
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto grown = read_fd_range(fd, 0, 300'000);
  ::close(fd);
  ASSERT_TRUE(grown) << grown.error_text();
  EXPECT_EQ(grown->size(), 300'000u);
  EXPECT_TRUE(page_aligned(grown->data()));
}

TEST(ReadFileRange, ReadsPastTheSizeTheFileHadWhenOpened) {
  // A file that grows while it is read holds more than its size said; /proc files always do
  // (they report size 0), so they show that reading goes on to the real end.
  auto r = read_file_range("/proc/self/status", 0, 1'000'000);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_GT(r->size(), 100u);
  EXPECT_EQ(text(*r).substr(0, 5), "Name:");
  auto part = read_file_range("/proc/self/status", 2, 3);
  ASSERT_TRUE(part);
  EXPECT_EQ(text(*part), "me:");
}

TEST(ReadFileRange, FailuresGiveTheSystemsText) {
  TempTree t;
  auto gone = read_file_range(t.path("gone"), 0, 10);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error_text(), "No such file or directory (os error 2)");
  t.dir("d");
  auto dir = read_file_range(t.path("d"), 0, 10);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error_text(), "Is a directory (os error 21)");
  t.file("f", "x");
  auto far = read_file_range(t.path("f"), 0x8000000000000000ull, 10);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error_text(), "Invalid argument (os error 22)");
}

TEST(ReadFileRange, NeverReturnsMoreThanAskedOrTheCap) {
  // /dev/zero says it holds nothing and then never ends: the way a file behaves that grows
  // without end while it is read. Read through an open descriptor, as the video scheme does.
  const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::uint64_t len : {1ull, 65'536ull, 200'000ull, 5'000'000ull, 100'000'000ull}) {
    auto r = read_fd_range(fd, 0, len);
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(r->size(), std::min<std::uint64_t>(len, kMaxRangeBytes)) << len;
  }
  ::close(fd);
}

TEST(ReadFileRange, WhatIsNoRegularFileIsRefusedAtOnce) {
  TempTree t;
  // A FIFO without a writer would block the open; a device would feed the read for good.
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", t.path("zero.mp4"));
  for (const char* name : {"fifo", "zero.mp4"}) {
    auto r = read_file_range(t.path(name), 0, 200'000);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error_text(), "Invalid argument (os error 22)") << name;
  }
}

}  // namespace
}  // namespace kw::intake
