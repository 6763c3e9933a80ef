/*
 * Checks how a video address and its Range field become an answer with a status, headers and
 * bytes. The first tests take the two helpers alone: video_id_of for the address and
 * requested_range for the headers. The later ones send whole requests through serve_video, and one
 * through on_video_request, which hands its answer to a callback. Those need both a kept record
 * and a file in the videos folder, so the Scheme fixture sets up the two together before each
 * test.
 */
#include "kept/video_scheme.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <future>

#include "kept_fixture.h"

namespace kw::kept {
namespace {

using platform::Headers;
using platform::SchemeRequest;
using platform::SchemeResponse;
using testing::KeptTest;
using testing::pattern_byte;
using testing::record;

// Slashes go only at the ends, so /a/b/ gives a/b, and an address without a path gives an empty
// id. Percent escapes stay as they are: clip%2D1 is not the id clip-1.
TEST(VideoId, PathWithoutSlashesAtItsEndsOrTheQuery) {
  struct Case {
    const char* uri;
    const char* id;
  } cases[] = {
      {"kwvideo://localhost/clip-1", "clip-1"},
      {"kwvideo://localhost/clip-1/", "clip-1"},
      {"kwvideo://localhost//clip-1", "clip-1"},
      {"kwvideo://localhost/clip-1?t=5", "clip-1"},
      {"kwvideo://localhost/a/b/", "a/b"},
      {"kwvideo://localhost", ""},
      {"kwvideo://localhost?x", ""},
      {"kwvideo:/clip-1", "clip-1"},
      {"/clip-1", "clip-1"},
      {"kwvideo://localhost/clip%2D1", "clip%2D1"},
  };
  for (const auto& c : cases) EXPECT_EQ(video_id_of(c.uri), c.id) << c.uri;
}

// The parser does not judge whether a range can be met: -0 gives a start equal to the size, and
// 500-100 keeps its end before its start. A number that cannot be read counts as left out, so 1x-5
// is taken as the suffix -5, and an end too large for 64 bits becomes the last byte.
TEST(RequestedRange, FieldRules) {
  constexpr std::uint64_t size = 10'000'000;
  // Range ends are inclusive, so the last byte is 9999999, while a suffix of 500 starts at
  // 10000000 - 500 = 9999500.
  constexpr std::uint64_t last = size - 1;
  struct Case {
    Headers headers;
    std::uint64_t start, end;
  } cases[] = {
      {{}, 0, last},
      {{{"range", "bytes=0-"}}, 0, last},
      {{{"Range", "bytes=9999000-"}}, 9'999'000, last},
      {{{"RANGE", "bytes=-500"}}, 9'999'500, last},
      {{{"range", "bytes=-20000000"}}, 0, last},
      {{{"range", "bytes=-0"}}, size, last},
      {{{"range", "bytes=500-100"}}, 500, 100},
      {{{"range", "bytes=100-199,300-399"}}, 100, 199},
      {{{"range", "bytes= 100 \t- 199 "}}, 100, 199},
      {{{"range", "bytes=+100-+199"}}, 100, 199},
      {{{"range", "bytes=100-199-300"}}, 100, last},
      {{{"range", "bytes=100-99999999999999999999"}}, 100, last},
      {{{"range", "bytes=100-18446744073709551615"}}, 100, 18'446'744'073'709'551'615u},
      {{{"range", "bytes=00000000000000000000100-"}}, 100, last},
      {{{"range", "bytes=++1-"}}, 0, last},
      {{{"range", "bytes=--1"}}, 0, last},
      {{{"range", "bytes=+-5"}}, size - 5, last},
      {{{"range", "bytes=x-y"}}, 0, last},
      {{{"range", "bytes=1x-5"}}, size - 5, last},
      {{{"range", "bytes=100"}}, 100, last},
      {{{"range", "bytes="}}, 0, last},
      {{{"range", "Bytes=100-199"}}, 0, last},
      {{{"range", "bytes=100-199\x01"}}, 0, last},
      {{{"range", "bytes=100-199\xc3\xa9"}}, 0, last},
      {{{"range", "bytes"}}, 0, last},
      {{{"range", ""}}, 0, last},
      // Only the first field counts, usable or not.
      {{{"range", "Bytes=1-2"}, {"range", "bytes=5-6"}}, 0, last},
      {{{"x-range", "bytes=1-2"}, {"range", "bytes=5-6"}}, 5, 6},
  };
  for (const auto& c : cases) {
    const ByteRange r = requested_range(c.headers, size);
    // The label is the value of the last field, so in the rows with two fields a failure prints
    // the second one.
    const std::string what = c.headers.empty() ? "(none)" : c.headers.back().second;
    EXPECT_EQ(r.start, c.start) << what;
    EXPECT_EQ(r.end, c.end) << what;
  }
}

// clip-1 is larger than the 4194304 bytes one answer carries, so its answers are cut; tiny fits
// whole.
struct Scheme : KeptTest {
  void SetUp() override {
    set_items({record("clip-1", 10'000'000), record("tiny", 3)});
    testing::write_pattern(videos() + "/clip-1.mp4", 10'000'000);
    testing::write_text(videos() + "/tiny.mp4", "abc");
  }
  // The path must begin with a slash, or it would run into the host name.
  SchemeResponse get(const std::string& path, Headers headers = {}, std::string method = "GET") {
    return serve_video(app(),
                       SchemeRequest{method, "kwvideo://localhost" + path, std::move(headers), {}});
  }
  // Names are compared exactly, so answers must use lower case names. The marker text keeps a
  // missing header apart from an empty one.
  static std::string header(const SchemeResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return "(absent)";
  }
};

// An answer holds at most 4194304 bytes, counted from the start asked for: from 100 the last byte
// is 100 + 4194304 - 1 = 4194403. Without a usable field the answer is still 206 with the first
// part, not 200 with the whole clip.
TEST_F(Scheme, RangeTableOfATenMillionByteClip) {
  struct Case {
    std::string range;  // empty: no field
    int status;
    std::string content_range;
    std::uint64_t length;
  } cases[] = {
      {"", 206, "bytes 0-4194303/10000000", 4'194'304},
      {"bytes=0-", 206, "bytes 0-4194303/10000000", 4'194'304},
      {"bytes=9999000-", 206, "bytes 9999000-9999999/10000000", 1'000},
      {"bytes=-500", 206, "bytes 9999500-9999999/10000000", 500},
      {"bytes=-20000000", 206, "bytes 0-4194303/10000000", 4'194'304},
      {"bytes=-0", 416, "bytes */10000000", 0},
      {"bytes=10000000-", 416, "bytes */10000000", 0},
      {"bytes=500-100", 416, "bytes */10000000", 0},
      {"bytes=100-199,300-399", 206, "bytes 100-199/10000000", 100},
      {"bytes= 100 - 199 ", 206, "bytes 100-199/10000000", 100},
      {"bytes=+100-+199", 206, "bytes 100-199/10000000", 100},
      {"bytes=100-199-300", 206, "bytes 100-4194403/10000000", 4'194'304},
      {"bytes=100-12345678901234567890", 206, "bytes 100-4194403/10000000", 4'194'304},
      {"Bytes=100-199", 206, "bytes 0-4194303/10000000", 4'194'304},
      {"bytes=100-199\x7f", 206, "bytes 0-4194303/10000000", 4'194'304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Headers h;
    // An empty row sends no field at all, rather than a field with an empty value.
    if (!c.range.empty()) h.push_back({"range", c.range});
    const SchemeResponse r = get("/clip-1", h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "content-range"), c.content_range);
    EXPECT_EQ(r.body.size(), c.length);
    // A 416 carries content-range alone. Leaving here also keeps body.back() below from being
    // called on an empty body.
    if (c.status == 416) {
      EXPECT_EQ(r.headers.size(), 1u);
      continue;
    }
    ASSERT_EQ(r.headers.size(), 5u);
    const Headers expected_names = {{"content-type", "video/mp4"},
                                    {"accept-ranges", "bytes"},
                                    {"content-range", c.content_range},
                                    {"content-length", std::to_string(c.length)},
                                    {"cache-control", "no-store"}};
    // Values and order are compared too, not just the names.
    EXPECT_EQ(r.headers, expected_names);
    // Skips the six characters of "bytes "; stoull then stops at the dash, so "bytes
    // 100-199/10000000" gives 100.
    const std::uint64_t start = std::stoull(c.content_range.substr(6));
    // Samples every 4093rd byte against the pattern at its offset in the file, which shows that
    // the body begins at the right place. A full part takes 1025 checks, and the last byte, which
    // the steps can miss, is checked after the loop.
    for (std::uint64_t i = 0; i < r.body.size(); i += 4093)
      ASSERT_EQ(r.body[i], pattern_byte(start + i)) << i;
    EXPECT_EQ(r.body.back(), pattern_byte(start + r.body.size() - 1));
  }
}

TEST_F(Scheme, PathsAndMethods) {
  for (const char* path : {"/clip-1/", "//clip-1", "/clip-1?t=5"})
    EXPECT_EQ(get(path).status, 206) << path;
  // The method makes no difference here: even HEAD gets the 206 that GET gets.
  for (const char* method : {"HEAD", "POST", "DELETE"})
    EXPECT_EQ(get("/clip-1", {}, method).status, 206);
  const SchemeResponse whole = get("/tiny");
  EXPECT_EQ(header(whole, "content-range"), "bytes 0-2/3");
  EXPECT_EQ(std::string(whole.body.begin(), whole.body.end()), "abc");
}

TEST_F(Scheme, NotFoundAnswersAreEmpty) {
  // Each record fails for its own reason: gone has no file, empty has no bytes, fifo and zero are
  // not regular files, and sneaky gets a file name that climbs out of the videos folder.
  set_items({record("clip-1", 10'000'000), record("gone"), record("empty"), record("fifo"),
             record("zero"), record("sneaky")});
  testing::write_text(videos() + "/empty.mp4", "");
  // No copy of a video, and never to be waited for or read without end.
  ASSERT_EQ(::mkfifo((videos() + "/fifo.mp4").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", videos() + "/zero.mp4");
  {
    // The inner block lets go of the lock before the requests below need the list. back() is
    // sneaky because it was set last.
    auto held = app().library.items.lock();
    held->back().file = "../../../config/x";
  }
  testing::write_text(t.root() + "/config/x", "outside");
  for (const char* path :
       {"/CLIP-1", "/clip%2D1", "/nothing", "/gone", "/empty", "/fifo", "/zero", "/sneaky", "/"}) {
    SCOPED_TRACE(path);
    const SchemeResponse r = get(path);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_TRUE(r.body.empty());
  }
}

// The record is listed, yet with no documents folder there is nowhere to find its file.
TEST(SchemeWithoutDocuments, NotFound) {
  kw::testing::TestApp t({.documents_dir = false});
  t.app().library.items.set({record("clip-1")});
  EXPECT_EQ(serve_video(t.app(), SchemeRequest{"GET", "kwvideo://localhost/clip-1", {}, {}}).status,
            404);
}

// The extension is matched without regard to case, and an unlisted or missing one falls back to
// video/mp4. The files all hold the same text, so the type cannot come from their content.
TEST_F(Scheme, ContentTypeFromTheKeptFilesExtension) {
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {{"v.mkv", "video/x-matroska"}, {"v.AVI", "video/x-msvideo"},
               {"v.mov", "video/quicktime"},  {"v.m4v", "video/mp4"},
               {"v.webm", "video/mp4"},       {"v", "video/mp4"}};
  for (const auto& c : cases) {
    // The id stays v while the file name changes, so one address serves each row.
    Kept k = record("v");
    k.file = c.file;
    set_items({k});
    testing::write_text(videos() + "/" + c.file, "data");
    EXPECT_EQ(header(get("/v"), "content-type"), c.type) << c.file;
  }
}

TEST_F(Scheme, RequestsAreAnsweredOnceFromTheBlockingPool) {
  std::promise<SchemeResponse> answered;
  auto future = answered.get_future();
  std::atomic<int> answers{0};
  on_video_request(app(),
                   SchemeRequest{"GET", "kwvideo://localhost/tiny", {{"range", "bytes=1-"}}, {}},
                   [&](SchemeResponse r) {
                     // A second set_value would throw, so later answers are only counted and show
                     // up in the check at the end.
                     if (answers++ == 0) answered.set_value(std::move(r));
                   });
  // Must stop the test on a timeout, because get() would otherwise wait without limit.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const SchemeResponse r = future.get();
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "bc");
  // Gives a second answer time to arrive before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace kw::kept
