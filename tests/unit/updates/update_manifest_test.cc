/*
 * Checks the two steps between a reply's text and a package to download: read_update_manifest
 * turns JSON into a manifest or an error, and choose_package picks an address and signature from
 * that manifest. A table of rows drives both steps in order, so a fault is pinned to the step that
 * reports it. Reading settles the version, the date, the notes and the document's shape, while a
 * missing address or signature comes up only on choosing. The last test bounds what counts as a
 * document: one value, nothing after it, limited nesting.
 */
#include "lib/updates/update_manifest.h"

#include <gtest/gtest.h>

namespace kw::updates {
namespace {

// A row that sets error ends after reading, so its later fields stay null. The other rows set
// version and exactly one of url and package_error.
struct Case {
  const char* name;
  const char* body;
  // Either the fault's text (a part of it), or what comes out.
  const char* error = nullptr;
  const char* version = nullptr;
  const char* url = nullptr;
  // Compared whole, unlike error, which only has to occur within the message.
  const char* package_error = nullptr;
};

const char* kSig = R"("signature":"c2ln")";

TEST(UpdateManifest, ReadsFieldsAndChoosesThisPlatformsPackage) {
  // The plain key comes first in the text and has another address, so getting p.exe shows that the
  // -nsis entry wins by its key, not by its position.
  const std::string nsis_and_plain =
      std::string(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/p.msi",)") +
      kSig + R"(},"windows-x86_64-nsis":{"url":"https://h/p.exe",)" + kSig + "}}}";
  const std::string plain_only =
      std::string(R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://h/p.msi",)") +
      kSig + "}}}";
  const std::string other_only =
      std::string(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/p",)") +
      kSig + "}}}";
  const std::string top_level =
      std::string(R"({"version":"v0.2.0","url":"https://h/top.exe",)") + kSig + "}";
  // The c_str() pointers stay valid because the strings above outlive this table.
  const Case cases[] = {
      {"nsis first", nsis_and_plain.c_str(), nullptr, "0.2.0", "https://h/p.exe"},
      {"plain windows key", plain_only.c_str(), nullptr, "0.2.0", "https://h/p.msi"},
      {"top level with v", top_level.c_str(), nullptr, "0.2.0", "https://h/top.exe"},
      {"name for version", R"({"name":"0.3.0-rc.1","url":"https://h/x","signature":"s"})", nullptr,
       "0.3.0-rc.1", "https://h/x"},
      {"other platform only", other_only.c_str(), nullptr, "0.2.0", nullptr,
       "None of the fallback platforms `windows-x86_64-nsis`, `windows-x86_64` were found in the "
       "response `platforms` object"},
      {"no url", R"({"version":"0.2.0","signature":"s"})", nullptr, "0.2.0", nullptr,
       "the `url` field was not set on the updater response"},
      {"no signature", R"({"version":"0.2.0","url":"https://h/x"})", nullptr, "0.2.0", nullptr,
       "the `signature` field was not set on the updater response"},
      {"entry without url",
       R"({"version":"0.2.0","platforms":{"windows-x86_64":{"signature":"s"}}})", nullptr, "0.2.0",
       nullptr, "missing field `url` in the platform entry `windows-x86_64`"},
      {"unknown keys ignored",
       R"({"version":"0.2.0","url":"https://h/x","signature":"s","extra":[1,2],"notes":null})",
       nullptr, "0.2.0", "https://h/x"},
      {"pub_date valid",
       R"({"version":"0.2.0","pub_date":"2024-05-01T12:00:00Z","url":"u","signature":"s"})",
       nullptr, "0.2.0", "u"},
      {"not json", "<html>", "parse error"},
      {"not an object", "[1]", "expected an object"},
      {"no version", R"({"url":"u","signature":"s"})", "missing field `version`"},
      {"bad version", R"({"version":"latest"})", "invalid semantic version \"latest\""},
      {"version a number", R"({"version":2})", "invalid type: a number, expected a string"},
      {"bad pub_date", R"({"version":"0.2.0","pub_date":"yesterday"})",
       "invalid RFC 3339 date and time \"yesterday\""},
      {"notes not text", R"({"version":"0.2.0","notes":{}})", "expected a string for `notes`"},
      {"platforms not an object", R"({"version":"0.2.0","platforms":[]})",
       "expected an object for `platforms`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_update_manifest(c.body);
    // A failed read leaves no manifest to choose from, so these rows stop here.
    if (c.error) {
      ASSERT_FALSE(m.ok());
      EXPECT_NE(m.error_text().find(c.error), std::string::npos) << m.error_text();
      continue;
    }
    ASSERT_TRUE(m.ok()) << m.error_text();
    EXPECT_EQ(m->version.text(), c.version);
    auto p = choose_package(*m);
    if (c.package_error) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.error_text(), c.package_error);
    } else {
      ASSERT_TRUE(p.ok()) << p.error_text();
      EXPECT_EQ(p->url, c.url);
    }
  }
}

TEST(UpdateManifest, KeepsNotesAndTheChosenSignature) {
  auto m = read_update_manifest(
      R"({"version":"1.0.0","notes":"Faster uploads","platforms":{"windows-x86_64-nsis":)"
      R"({"url":"https://h/a.exe","signature":"U0lH"}}})");
  ASSERT_TRUE(m.ok()) << m.error_text();
  EXPECT_EQ(m->notes, "Faster uploads");
  auto p = choose_package(*m);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->signature, "U0lH");
  // A version alone is enough to read, and absent notes stay distinct from empty ones.
  auto no_notes = read_update_manifest(R"({"version":"1.0.0"})");
  ASSERT_TRUE(no_notes.ok());
  EXPECT_FALSE(no_notes->notes.has_value());
}

TEST(UpdateManifest, OnlyOneWholeDocumentWithinTheDepthBoundReads) {
  using namespace std::string_literals;
  // The outer object and platforms are two levels, so 126 arrays make 128 and still read, while
  // 127 make 129 and are refused. The brackets are balanced, which leaves depth as the only fault.
  // The arrays stand where a platform entry belongs, and reading lets that pass.
  const auto deep_platforms = [](int levels) {
    return R"({"version":"0.0.1","platforms":{"a":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  // The body is a std::string, not a char pointer as in the outer Case, because a pointer would
  // lose what follows the NUL.
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: it reads
  };
  // The s suffix keeps the bytes after the NUL; without it the first body would be a valid
  // document.
  const Case cases[] = {
      {"NUL and text after the value", "{\"version\":\"0.0.1\"}\0garbage"s,
       "text after the JSON value"},
      {"text after the value", R"({"version":"0.0.1"}garbage)", "text after the JSON value"},
      {"platforms at the deepest allowed", deep_platforms(126), nullptr},
      {"platforms one level deeper", deep_platforms(127), "nested deeper than 128 levels"},
      {"platforms 150,000 deep", deep_platforms(150000), "nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_update_manifest(c.body);
    if (!c.error) {
      EXPECT_TRUE(m.ok()) << m.error_text();
      continue;
    }
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error_text().find(c.error), std::string::npos) << m.error_text();
  }
}

}  // namespace
}  // namespace kw::updates
