/*
 * Tests the pages built into the program, looked up by path with find_asset, and the function that
 * swaps one service origin for another in a text. The page tests check paths and content types,
 * line ends, required wording and the loader script's hash, mostly on a copy of the bytes taken
 * through text_of. The origin test works on short literals of its own and needs no asset.
 */
#include "manifest/assets.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>

#include <gtest/gtest.h>

#include "kw/build_config.h"
#include "manifest/asset_origin.h"

namespace kw {
namespace {

// A missing asset reads as empty text, so a caller whose checks would pass on nothing has to test
// for that itself.
std::string text_of(const char* path) {
  const Asset* a = find_asset(path);
  return a ? std::string(a->bytes) : std::string();
}

TEST(Assets, OnlyTheTwoPagesAreServedWithTheirTypes) {
  // ASSERT rather than EXPECT: the lines after these dereference the result, so a null must end
  // the test here.
  ASSERT_NE(find_asset("/index.html"), nullptr);
  ASSERT_NE(find_asset("/loader.js"), nullptr);
  EXPECT_EQ(find_asset("/index.html")->content_type, "text/html");
  EXPECT_EQ(find_asset("/loader.js")->content_type, "text/javascript");
  // Lookup is by exact path: no default page for "/", no case folding, and no tolerance for a
  // missing leading or an extra trailing slash.
  for (const char* p : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/favicon.ico"})
    EXPECT_EQ(find_asset(p), nullptr) << p;
}

TEST(Assets, PagesUseCrLfLineEndsOnly) {
  for (const char* p : {"/index.html", "/loader.js"}) {
    const std::string t = text_of(p);
    // Without this, an empty text would run the loop zero times and pass.
    ASSERT_FALSE(t.empty());
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\n') {
        // The i > 0 test comes first so that a newline at offset 0 fails instead of reading before
        // the text.
        ASSERT_TRUE(i > 0 && t[i - 1] == '\r') << p << " at " << i;
      }
    }
  }
}

TEST(Assets, LoaderPageHoldsItsTextsAndTheBuildsOrigin) {
  const std::string html = text_of("/index.html");
  // The page shows the bare host, while the script below must hold the whole origin as a quoted
  // string.
  const std::string host(origin_host(KW_BUILD_SERVICE_ORIGIN));
  for (const std::string& s :
       {std::string("<html lang=\"en\">"), std::string("<title>KestrelWing</title>"),
        std::string("<h1 id=\"msg\">Connecting to KestrelWing\u2026</h1>"),
        std::string("<p id=\"sub\" hidden>Can't reach ") + host +
            ". Check the internet connection (Wi-Fi or phone hotspot). Logger cards plugged in "
            "now are still noticed once you're back online.</p>",
        std::string("<button id=\"retry\" hidden>Try again</button>"),
        std::string("<script src=\"loader.js\"></script>"), std::string("#0f1216"),
        std::string("M4 19c3-9 7-13 18-14"), std::string("#f08a24")})
    EXPECT_NE(html.find(s), std::string::npos) << s;

  const std::string js = text_of("/loader.js");
  for (const std::string& s :
       {std::string("\"") + KW_BUILD_SERVICE_ORIGIN + "\"", std::string("\"/healthz\""),
        std::string("mode: \"no-cors\""), std::string("cache: \"no-store\""),
        std::string("location.replace(ORIGIN + \"/garage\")"), std::string("15000"),
        std::string("You're offline")})
    EXPECT_NE(js.find(s), std::string::npos) << s;
}

// The served script has CRLF line ends, so hashing its bytes as they are would give a different
// value; the carriage returns are dropped first.
TEST(Assets, ScriptHashIsTakenOverTheLfText) {
  std::string lf;
  for (char c : text_of("/loader.js"))
    if (c != '\r') lf += c;
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lf.data()), lf.size(), d);
  // The 32 digest bytes become 44 base64 characters and a terminating zero, which fit in 64.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, d, sizeof d);
  EXPECT_EQ(loader_script_hash(), "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
  // Two quotes, the 7 characters of "sha256-" and 44 of base64 make 53.
  EXPECT_EQ(loader_script_hash().size(), 53u);
}

// Covers a whole origin, a host standing alone, both in one text, and no match. In the third case
// a second sweep for a.example would hit the text just inserted and give a.example.test.test.
TEST(AssetOrigin, ReplacesOriginThenHostInOnePass) {
  struct Case {
    const char *text, *from, *to, *want;
  } cases[] = {
      {"const O = \"https://a.example\";", "https://a.example", "http://127.0.0.1:8123",
       "const O = \"http://127.0.0.1:8123\";"},
      {"Can't reach a.example. Check", "https://a.example", "http://127.0.0.1:8123",
       "Can't reach 127.0.0.1:8123. Check"},
      // The new origin holds the old host: it is not rewritten a second time.
      {"https://a.example a.example", "https://a.example", "https://a.example.test",
       "https://a.example.test a.example.test"},
      {"nothing here", "https://a.example", "https://b.example", "nothing here"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_service_origin(c.text, c.from, c.to), c.want);
  EXPECT_EQ(origin_host("https://kestrelwing.app"), "kestrelwing.app");
}

}  // namespace
}  // namespace kw
