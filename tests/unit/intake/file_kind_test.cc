/*
 * Pins how a file name is classed as data, video or neither from the text after its last dot,
 * lower-cased by Unicode rules. A name without an extension gives nullopt, which is not the same
 * as the empty extension of "lap.".
 */
#include "lib/intake/file_kind.h"

#include <gtest/gtest.h>

#include <optional>

namespace kw::intake {
namespace {

// A dot in first place starts no extension, so ".xrk" has no kind, while "..xrk" has a second dot
// and counts as data. The extension must match as a whole: a trailing space or a stray byte gives
// no kind.
TEST(FileKind, ByLowerCasedExtension) {
  struct Case {
    const char* name;
    std::optional<FileKind> kind;
  };
  const Case cases[] = {
      {"CLIP.MP4", FileKind::kVideo},
      {"LAP.XRK", FileKind::kData},
      {"a.xrz", FileKind::kData},
      {"a.VbO", FileKind::kData},
      {"a.csv", FileKind::kData},
      {"a.mov", FileKind::kVideo},
      {"a.m4v", FileKind::kVideo},
      {"a.mkv", FileKind::kVideo},
      {"a.AVI", FileKind::kVideo},
      {"windows.mp4", FileKind::kVideo},
      {"..xrk", FileKind::kData},
      {".hidden.mp4", FileKind::kVideo},
      {"XR\xE2\x84\xAA.csv", FileKind::kData},  // the extension is only after the last "."
      {"lap.XR\xE2\x84\xAA", FileKind::kData},  // a Kelvin sign lower-cases to "k"
      {"clip.mp4.part", std::nullopt},
      {".xrk", std::nullopt},
      {"lap.", std::nullopt},
      {"xrk", std::nullopt},
      {"", std::nullopt},
      {"a.mp4 ", std::nullopt},
      {"a.\xFFmp4", std::nullopt},
      {"a.mp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of_file_name(c.name), c.kind) << c.name;
}

TEST(FileKind, Extension) {
  EXPECT_EQ(name_extension("a.b.c"), "c");
  EXPECT_EQ(name_extension("lap."), "");
  EXPECT_EQ(name_extension(".xrk"), std::nullopt);
  EXPECT_EQ(name_extension("noext"), std::nullopt);
  EXPECT_STREQ(kind_text(FileKind::kData), "data");
  EXPECT_STREQ(kind_text(FileKind::kVideo), "video");
}

}  // namespace
}  // namespace kw::intake
