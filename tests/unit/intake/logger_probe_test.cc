#include "lib/intake/logger_probe.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "core/aligned_buffer.h"
#include "lib/intake/read_ahead.h"
#include "lib/intake/xrk_header.h"
#include "temp_tree.h"
#include "xrk_records.h"

namespace kw::intake {
namespace {

using testing::TempTree;
using testing::xrk_record;

std::string sha256_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  char buf[3];
  for (unsigned char c : d) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

platform::Json probe(const TempTree& t, const std::string& rel, const std::string& content) {
  t.file(rel, content);
  auto r = probe_logger(t.path(rel));
  EXPECT_TRUE(r) << r.error_text();
  return r ? *r : platform::Json();
}

TEST(LoggerProbe, HashesEveryFileAndTellsFilesWithoutHeader) {
  TempTree t;
  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"abc", "abc"},
      {"shorter than the marker", "<hCN"},
      {"several read blocks", std::string(3 * 1024 * 1024 + 7, 'k')},
      {"marker one offset too late", std::string(4096, 'x') + "<hCNF" + xrk_record("RCR", "Ann")},
  };
  for (const auto& c : cases) {
    const auto info = probe(t, "f", c.content);
    EXPECT_EQ(info.dump(), "{\"logger\":null,\"sha256\":\"" + sha256_hex(c.content) + "\"}")
        << c.what;
  }
  EXPECT_EQ(probe(t, "abc", "abc")["sha256"],
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(LoggerProbe, ReadsTheTagsOfAMarkedFileAnywhereInIt) {
  TempTree t;
  // The marker at the last offset that counts; the tags well past the first read block.
  std::string content = std::string(4095, '\0') + "<hCNF" + std::string(2 * 1024 * 1024, 'z');
  content += xrk_record("VEH", std::string("  Kart 7\0junk", 13));
  content += xrk_record("TRK", std::string(40, 'T'));
  content += xrk_record("TMD", "21/06/2024");
  content += xrk_record("TMT",
                        "\xA0"
                        "12:34:56"
                        "\x85");
  content += xrk_record("RCR", "");  // passed over: no usable driver record anywhere
  const auto info = probe(t, "lap.xrk", content);
  EXPECT_EQ(info["sha256"], sha256_hex(content));
  EXPECT_EQ(info["logger"].dump(),
            "{\"date\":\"21/06/2024\",\"driver\":null,\"time\":\"12:34:56\",\"track\":\"" +
                std::string(32, 'T') + "\",\"vehicle\":\"Kart 7\"}");
}

// What the probe must give, built from the whole content at once.
std::string whole_file_info(const std::string& content) {
  platform::Json logger = nullptr;
  if (has_logger_marker(content)) {
    logger = platform::Json::object();
    const struct {
      const char* key;
      const char* tag;
      std::size_t max;
    } fields[] = {{"driver", "RCR", 64},
                  {"vehicle", "VEH", 64},
                  {"track", "TRK", 32},
                  {"date", "TMD", 16},
                  {"time", "TMT", 16}};
    for (const auto& f : fields) {
      const auto text = xrk_tag(content, f.tag, f.max);
      logger[f.key] = text ? platform::Json(*text) : platform::Json(nullptr);
    }
  }
  platform::Json info = platform::Json::object();
  info["logger"] = logger;
  info["sha256"] = sha256_hex(content);
  return info.dump();
}

// Files made to trip a search that reads in blocks: records of the five tags and of near-miss
// tags, needles inside needles and inside values, length fields that are bad or reach exactly to
// the end or one byte past it, blanks, NULs and Latin-1 bytes, the marker around offset 4095.
class LoggerFileMaker {
 public:
  explicit LoggerFileMaker(unsigned seed) : rng_(seed) {}

  std::string make() {
    std::string content;
    const int marker = pick(5);
    // At offset 0, 4094, 4095 or 4096 (too late to count), or nowhere.
    const std::size_t at = marker == 0 ? 0 : 4093 + static_cast<std::size_t>(marker);
    if (marker < 4) {
      content = filler(at);
      content += "<hCNF";
    }
    const int pieces = pick(40);
    for (int i = 0; i < pieces; ++i) content += piece();
    // The last record's value reaches exactly the end, or its length field one byte past it.
    const std::string value = text_value();
    content += xrk_record(tag(), static_cast<std::int32_t>(value.size()) + pick(2), value);
    return content;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string filler(std::size_t n) {
    static constexpr char kBytes[] = {'<', 'h', 'x', '\0', ' ', '>', 'T', 'R'};
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += kBytes[pick(8)];
    return s;
  }

  std::string tag() {
    static constexpr std::array<const char*, 9> kTags = {"RCR", "VEH", "TRK", "TMD", "TMT",
                                                         "CNF", "TRX", "RC<", "trk"};
    return kTags[static_cast<std::size_t>(pick(9))];
  }

  std::string text_value() {
    static constexpr std::array<std::string_view, 8> kParts = {
        "Spa", " ", "\t", std::string_view("\0", 1), "\xE9", "\xA0", "\x85", "<hTRK"};
    std::string v;
    const int parts = pick(8);
    for (int i = 0; i < parts; ++i) v += kParts[static_cast<std::size_t>(pick(8))];
    if (pick(6) == 0) v += std::string(static_cast<std::size_t>(10 + pick(80)), 'L');
    return v;
  }

  std::string piece() {
    switch (pick(8)) {
      case 0:
        return filler(static_cast<std::size_t>(pick(300)));
      case 1:
        return filler(static_cast<std::size_t>(2000 + pick(3000)));
      case 2: {  // a bad length field
        const std::int32_t lens[] = {0, -1, -70000, 2'000'000'000};
        return xrk_record(tag(), lens[pick(4)], text_value());
      }
      case 3: {  // a record not closed by ">"
        const std::string value = text_value();
        return xrk_record(tag(), static_cast<std::int32_t>(value.size()), value, ']');
      }
      case 4:  // a needle cut short, straight before another record
        return std::string("<h<hRC<hTR").substr(0, static_cast<std::size_t>(pick(10))) +
               xrk_record(tag(), text_value());
      case 5: {  // a record nested inside another one's value
        const std::string inner = xrk_record(tag(), text_value());
        return xrk_record(tag(), static_cast<std::int32_t>(inner.size()) + pick(3), inner);
      }
      default:
        return xrk_record(tag(), text_value());
    }
  }

  std::mt19937 rng_;
};

TEST(LoggerProbe, ReadingInBlocksGivesWhatTheWholeContentGives) {
  TempTree t;
  // Tiny blocks put a border inside nearly every record; 76 is a record's head and its longest
  // value; the default block size covers a whole file at once.
  const std::size_t blocks[] = {1, 5, 13, 75, 76, 77, 1000, kProbeBlock};
  LoggerFileMaker maker(20240621);
  for (int file = 0; file < 400; ++file) {
    const std::string content = maker.make();
    t.file("f.xrk", content);
    const std::string want = whole_file_info(content);
    for (std::size_t block : blocks) {
      if (block == 1 && file % 8 != 0) continue;  // byte-sized reads are slow; a sample suffices
      auto got = probe_logger(t.path("f.xrk"), block);
      ASSERT_TRUE(got) << got.error_text();
      ASSERT_EQ(got->dump(), want)
          << "file " << file << ", block " << block << ", " << content.size() << " bytes";
    }
  }
}

TEST(LoggerProbe, ReadingInBlocksFindsTagsAcrossEveryBorder) {
  // One record of each tag, slid over the border between two blocks one byte at a time.
  TempTree t;
  const std::size_t block = 64;
  for (std::size_t shift = 0; shift < 2 * block; ++shift) {
    std::string content = "<hCNF" + std::string(block * 70 + shift, 'z');
    content += xrk_record("RCR", std::string(70, 'd'));
    content += xrk_record("VEH", "  Kart 7 ");
    content += xrk_record("TRK", std::string("Spa\0x", 5));
    content += xrk_record("TMD", "21/06/2024");
    content += xrk_record("TMT", "12:34:56");  // reaches exactly the end
    t.file("f.xrk", content);
    auto got = probe_logger(t.path("f.xrk"), block);
    ASSERT_TRUE(got) << got.error_text();
    ASSERT_EQ(got->dump(), whole_file_info(content)) << "shift " << shift;
    EXPECT_EQ((*got)["logger"]["time"], "12:34:56");
  }
}

// Serves `content` to probe_logger_from and notes every read's destination.
struct RecordingReader {
  explicit RecordingReader(const std::string& c) : content(c) {}

  const std::string& content;
  std::size_t at = 0;
  std::vector<const std::uint8_t*> dests;

  Result<std::size_t> operator()(std::uint8_t* dest, std::size_t want) {
    dests.push_back(dest);
    const std::size_t n = std::min(want, content.size() - at);
    std::memcpy(dest, content.data() + at, n);
    at += n;
    return n;
  }
};

TEST(LoggerProbe, EveryReadLandsOnAPageBoundaryWhateverTheSearchCarries) {
  // Byte-sized blocks make the search carry every count from 0 to its most; the others cut
  // records at all sorts of places; the default block reads most files at once. Marked and
  // unmarked files alike.
  const std::size_t blocks[] = {1, 5, 13, 75, 76, 77, 1000, 4097, kReadAheadBlock, kProbeBlock};
  LoggerFileMaker maker(7);
  for (int file = 0; file < 40; ++file) {
    std::string content = maker.make();
    // Some files of several blocks of the larger sizes, which are read ahead on a second thread.
    if (file % 10 == 0)
      while (content.size() < 3 * kProbeBlock) content += maker.make();
    const std::string want = whole_file_info(content);
    for (std::size_t block : blocks) {
      RecordingReader reader(content);
      auto got = probe_logger_from(std::ref(reader), content.size(), block);
      ASSERT_TRUE(got) << got.error_text();
      ASSERT_EQ(got->dump(), want) << "file " << file << ", block " << block;
      ASSERT_FALSE(reader.dests.empty());
      for (const std::uint8_t* dest : reader.dests)
        ASSERT_TRUE(page_aligned(dest)) << "file " << file << ", block " << block;
    }
  }
}

TEST(LoggerProbe, AFailedReadGivesItsText) {
  const std::string content = "<hCNF" + std::string(10'000, 'z');
  int reads = 0;
  auto got = probe_logger_from(
      [&](std::uint8_t* dest, std::size_t want) -> Result<std::size_t> {
        if (++reads == 2) return Error{"Input/output error (os error 5)"};
        std::memcpy(dest, content.data(), want);
        return want;
      },
      content.size(), 4096);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error_text(), "Input/output error (os error 5)");
}

TEST(LoggerProbe, TheMarkerAloneGivesAHeaderOfNulls) {
  TempTree t;
  const auto info = probe(t, "a", "<hCNF");
  EXPECT_EQ(info["logger"].dump(),
            "{\"date\":null,\"driver\":null,\"time\":null,\"track\":null,\"vehicle\":null}");
}

TEST(LoggerProbe, FailuresGiveTheirTexts) {
  TempTree t;
  t.file("big.mp4", "");
  ASSERT_EQ(truncate(t.path("big.mp4").c_str(), kMaxLoggerFileSize + 1), 0);  // sparse
  auto big = probe_logger(t.path("big.mp4"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error_text(), "File too large for a logger file.");

  auto gone = probe_logger(t.path("gone.xrk"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error_text(), "No such file or directory (os error 2)");

  t.dir("folder.xrk");
  auto dir = probe_logger(t.path("folder.xrk"));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error_text(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace kw::intake
