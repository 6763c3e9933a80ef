// Shared helpers of the kept-library tests: a TestApp with records, files and the library file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kept/library.h"
#include "kept/library_paths.h"
#include "kept/token_seal.h"
#include "support/test_app.h"

namespace kw::kept::testing {

// The defaults describe a video of which nothing has been uploaded: sent is 0, and done_at and
// error are unset. The strings derive from vid, so record("a") has the name "a.MP4", the file
// "a.mp4" and the token "token of a", which tests search for and compare.
inline Kept record(std::string vid, std::uint64_t size = 100, std::uint64_t sent = 0,
                   std::optional<std::uint64_t> done_at = std::nullopt) {
  Kept k;
  k.vid = vid;
  k.sid = "s-" + vid;
  k.name = vid + ".MP4";
  k.size = size;
  k.file = vid + ".mp4";
  k.token = "token of " + vid;
  k.sent = sent;
  k.done_at = done_at;
  k.added = 1'700'000'000;
  return k;
}

// A file that is missing reads as an empty string, just like an empty one, so tests check
// existence separately.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` bytes whose byte i is (i * 7 + i / 251) % 256, so that ranges can be checked.
inline std::uint8_t pattern_byte(std::uint64_t i) {
  // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 256 is (1792 + 1) %
  // 256 = 1, where byte 0 is 0.
  return static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
}
inline void write_pattern(const std::string& path, std::uint64_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::uint64_t i = 0; i < size; ++i) {
    block.push_back(static_cast<char>(pattern_byte(i)));
    // Writing in blocks of 1 MiB bounds the memory used; the rest follows after the loop.
    if (block.size() == (1 << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

struct KeptTest : ::testing::Test {
  kw::testing::TestApp t;
  App& app() { return t.app(); }
  std::string library_file() { return t.config_dir() + "/kept-videos.json"; }
  std::string videos() { return t.documents_dir() + "/KestrelWing/Videos"; }
  // Each token gets its stored form, as a keep gives it.
  void set_items(std::vector<Kept> items) {
    for (Kept& k : items)
      if (k.stored_token.empty() && !k.token.empty())
        k.stored_token = *seal_token(t.platform().desktop(), k.token);
    app().library.items.set(std::move(items));
  }
  std::vector<Kept> items() { return app().library.items.get(); }
};

}  // namespace kw::kept::testing
