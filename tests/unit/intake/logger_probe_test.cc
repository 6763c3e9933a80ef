#include "lib/intake/logger_probe.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdint>

#include "temp_tree.h"

namespace kw::intake {
namespace {

using testing::TempTree;

std::string record(const std::string& tag, const std::string& value) {
  std::string r = "<h" + tag + "\x01";
  const auto u = static_cast<std::uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) r += static_cast<char>((u >> (8 * i)) & 0xFF);
  return r + "\x02>" + value;
}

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
      {"marker one offset too late", std::string(4096, 'x') + "<hCNF" + record("RCR", "Ann")},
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
  content += record("VEH", std::string("  Kart 7\0junk", 13));
  content += record("TRK", std::string(40, 'T'));
  content += record("TMD", "21/06/2024");
  content += record("TMT",
                    "\xA0"
                    "12:34:56"
                    "\x85");
  content += record("RCR", "");  // passed over: no usable driver record anywhere
  const auto info = probe(t, "lap.xrk", content);
  EXPECT_EQ(info["sha256"], sha256_hex(content));
  EXPECT_EQ(info["logger"].dump(),
            "{\"date\":\"21/06/2024\",\"driver\":null,\"time\":\"12:34:56\",\"track\":\"" +
                std::string(32, 'T') + "\",\"vehicle\":\"Kart 7\"}");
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
