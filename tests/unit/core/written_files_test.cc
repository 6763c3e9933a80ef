// The opener of the files the program writes and the makers of its private files and folders:
// nothing in a file's place can block a write or be emptied, and what is created is the user's
// alone whatever the umask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "core/durable_file.h"
#include "core/private_dirs.h"
#include "core/regular_file.h"
#include "linux/temp_dir.h"

namespace kw {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

unsigned mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test sets the umask it means; the old one comes back after it.
struct WrittenFiles : ::testing::Test {
  void SetUp() override { old_umask_ = ::umask(0); }
  void TearDown() override { ::umask(old_umask_); }
  std::string at(const std::string& name) const { return dir.path() + "/" + name; }

  linux_platform::TempDir dir;
  mode_t old_umask_ = 0;
};

TEST_F(WrittenFiles, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItWas) {
  const std::string fifo = at("fifo"), folder = at("folder"), zero = at("zero");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // no reader: a blocking open would wait for good
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink("/dev/zero", zero);
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {{fifo, "No such device or address (os error 6)"},
               {folder, "Is a directory (os error 21)"},
               {zero, "Invalid argument (os error 22)"}};
  for (const auto& c : cases) {
    EXPECT_EQ(write_regular_file(c.path, "new").error_text(), c.error) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(std::filesystem::read_symlink(zero), "/dev/zero");

  // A FIFO with a reader opens, and is refused by its kind before a byte goes in.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_regular_file(fifo, "new").error_text(), "Invalid argument (os error 22)");
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);
  ::close(reader);
}

TEST_F(WrittenFiles, ANewFileIsPrivateWhateverTheUmaskAndAnOldOneKeepsItsMode) {
  for (mode_t umask : {0000, 0022, 0277}) {
    ::umask(umask);
    const std::string path = at("new-" + std::to_string(umask));
    ASSERT_TRUE(write_regular_file(path, "one"));
    EXPECT_EQ(mode_of(path), 0600u) << "umask " << umask;
    ASSERT_TRUE(write_regular_file(path, "two"));  // the next save can open what the last made
    EXPECT_EQ(read_text(path), "two");
  }
  const std::string old = at("old");
  write_text(old, "a longer old text");
  ASSERT_EQ(::chmod(old.c_str(), 0640), 0);
  ASSERT_TRUE(write_regular_file(old, "short"));
  EXPECT_EQ(read_text(old), "short");
  EXPECT_EQ(mode_of(old), 0640u);
}

TEST_F(WrittenFiles, ALinkToARegularFileIsFollowedAsBefore) {
  write_text(at("target"), "old");
  std::filesystem::create_symlink(at("target"), at("link"));
  ASSERT_TRUE(write_regular_file(at("link"), "new"));
  EXPECT_EQ(read_text(at("target")), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(at("link")));
}

TEST_F(WrittenFiles, APrivateFileIsNewAndNeverFollowsWhatIsThere) {
  write_text(at("victim"), "mine");
  std::filesystem::create_symlink(at("victim"), at("planted"));
  std::filesystem::create_symlink(at("nowhere"), at("dangling"));
  for (const char* name : {"planted", "dangling", "victim"})
    EXPECT_EQ(create_private_file(at(name)).error_text(), "File exists (os error 17)") << name;
  EXPECT_EQ(read_text(at("victim")), "mine");
  EXPECT_FALSE(std::filesystem::exists(at("nowhere")));

  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto made = create_private_file_named(at("v.mp4."), ".part");
    ASSERT_TRUE(made) << made.error_text();
    EXPECT_TRUE(made->path.starts_with(at("v.mp4.")));
    EXPECT_TRUE(made->path.ends_with(".part"));
    EXPECT_EQ(mode_of(made->path), 0600u);
    names.insert(made->path);
  }
  EXPECT_EQ(names.size(), 20u);
}

TEST_F(WrittenFiles, ADurableReplacementClearsItsTemporaryNameFirst) {
  const std::string path = at("state.json"), tmp = at("state.json.tmp");
  write_text(at("victim"), "mine");
  std::filesystem::create_symlink(at("victim"), tmp);
  ASSERT_TRUE(replace_file_durably(path, tmp, "{}"));
  EXPECT_EQ(read_text(path), "{}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_text(at("victim")), "mine");
  EXPECT_FALSE(std::filesystem::exists(tmp));

  ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0);  // a FIFO there is no one's: it goes
  ASSERT_TRUE(replace_file_durably(path, tmp, "[]"));
  EXPECT_EQ(read_text(path), "[]");

  std::filesystem::create_directory(tmp);  // a folder stays, and the file is left as it was
  EXPECT_EQ(replace_file_durably(path, tmp, "x").error_text(), "File exists (os error 17)");
  EXPECT_EQ(read_text(path), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(tmp));
}

TEST_F(WrittenFiles, NewFoldersArePrivateAndOldOnesKeepTheirMode) {
  std::filesystem::create_directory(at("old"));
  ASSERT_EQ(::chmod(at("old").c_str(), 0755), 0);
  for (mode_t umask : {0000, 0277}) {
    ::umask(umask);
    const std::string top = at("old/new-" + std::to_string(umask));
    ASSERT_TRUE(create_private_dirs(top + "/a//b/"));
    for (const std::string& level : {top, top + "/a", top + "/a/b"})
      EXPECT_EQ(mode_of(level), 0700u) << level << " under umask " << umask;
  }
  EXPECT_EQ(mode_of(at("old")), 0755u);
  ASSERT_TRUE(create_private_dirs(at("old")));  // there already: fine, and unchanged
  EXPECT_EQ(mode_of(at("old")), 0755u);

  write_text(at("file"), "x");
  EXPECT_EQ(create_private_dirs(at("file")).error_text(), "Not a directory (os error 20)");
  EXPECT_EQ(create_private_dirs(at("file/below")).error_text(), "Not a directory (os error 20)");
  ASSERT_TRUE(create_private_parent_dirs(at("p/q/settings.json")));
  EXPECT_EQ(mode_of(at("p/q")), 0700u);
  EXPECT_FALSE(std::filesystem::exists(at("p/q/settings.json")));
}

}  // namespace
}  // namespace kw
