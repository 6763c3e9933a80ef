/*
 * Exercises the save_login and load_login commands against a login.json in a test application's
 * configuration folder. Saving a usable token writes one protected member, and saving without one
 * deletes the file. Loading answers with the token or with null, and accepts both the protected
 * form and a plain token member. The fixture's helpers send the commands through TestApp, while
 * write() puts arbitrary bytes in the file to show how loading treats content that saving did not
 * produce.
 */
#include "lib/login.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/files.h"
#include "support/test_app.h"

namespace kw {
namespace {

// Gives each test its own application and with it a fresh configuration folder. load() and save()
// also check the reply kind, so an error reply fails the test even where the value is not looked
// at.
class LoginFile : public ::testing::Test {
 protected:
  std::string path() { return t.config_dir() + "/login.json"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next command reads it.
  void write(const std::string& text) { std::ofstream(path(), std::ios::binary) << text; }
  Json load() {
    auto r = t.call("load_login");
    EXPECT_EQ(r.kind, platform::Reply::Kind::kJson);
    return r.value;
  }
  void save(Json args) {
    auto r = t.call("save_login", std::move(args));
    EXPECT_EQ(r.kind, platform::Reply::Kind::kJson);
    EXPECT_TRUE(r.value.is_null());
  }
  testing::TestApp t;
};

TEST_F(LoginFile, UsableTokensAreStoredProtectedAndLoadedBack) {
  const std::string two_byte = "\xC3\xA9";  // é
  // The limit is 300 bytes, not characters: t150 is 150 characters of two bytes each and just
  // fits, as does t300.
  std::string t150, t300(300, 'a');
  for (int i = 0; i < 150; ++i) t150 += two_byte;
  for (const std::string& token : {std::string("x"), t300, t150, std::string("tok\"en\\\n")}) {
    save({{"token", token}});
    const auto stored = Json::parse(read_file_bytes(path()).value());
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored.at("protected").is_string());
    // A very short token such as "x" could turn up by chance in the protected text or the member
    // name, so the search is skipped for it.
    if (token.size() > 4) {
      EXPECT_EQ(stored.dump().find(token), std::string::npos) << "stored in the clear: " << token;
    }
    EXPECT_EQ(load(), Json(token));
  }
}

TEST_F(LoginFile, NoUsableTokenDeletesTheFile) {
  // 151 two-byte characters make 302 bytes, which is over the limit although the character count
  // is far below 300.
  std::string t151;
  for (int i = 0; i < 151; ++i) t151 += "\xC3\xA9";
  for (const Json& args : {Json{{"token", std::string(301, 'a')}}, Json{{"token", t151}},
                           Json{{"token", ""}}, Json{{"token", nullptr}}, Json::object()}) {
    // A stored token comes first in each round, so the missing file afterwards is the work of the
    // second save.
    save({{"token", "old"}});
    ASSERT_TRUE(std::filesystem::exists(path()));
    save(args);
    EXPECT_FALSE(std::filesystem::exists(path())) << args.dump();
    EXPECT_TRUE(load().is_null());
  }
}

TEST_F(LoginFile, DeletingWithoutAFileIsFine) {
  save(Json::object());
}

// A token of the wrong type is an error and leaves the stored one alone, unlike null or a missing
// token, which delete it.
TEST_F(LoginFile, SaveRefusesATokenThatIsNotText) {
  save({{"token", "old"}});
  auto r = t.call("save_login", {{"token", 5}});
  EXPECT_EQ(r.kind, platform::Reply::Kind::kError);
  EXPECT_EQ(load(), Json("old"));
}

TEST_F(LoginFile, PlainFilesOfEarlierVersions) {
  struct Case {
    std::string text;
    Json reply;
  };
  // Of two token members the last one counts, and an empty plain token loads as empty text, not
  // null. The explicit lengths keep the NUL bytes in the strings: 15 bytes of JSON, the NUL and
  // "junk" make 20. Without them the text would end at the NUL and the first case would be a valid
  // document.
  const std::vector<Case> cases = {
      {R"({"token":"abc"})", "abc"},
      {R"( {"token":""} )", ""},
      {R"({"token":"x","other":1})", "x"},
      {"{\"token\":\"" + std::string(400, 'l') + "\"}", std::string(400, 'l')},
      {R"({"token":5})", nullptr},
      {R"({"token":null})", nullptr},
      {R"(["abc"])", nullptr},
      {R"("abc")", nullptr},
      {"", nullptr},
      {"{\"token\":\"abc\"} x", nullptr},
      {"\xEF\xBB\xBF{\"token\":\"abc\"}", nullptr},
      {R"({})", nullptr},
      {R"({"token":"old","token":"new"})", "new"},
      {R"({"x":1e400,"token":"abc"})", "abc"},
      {R"({"x":"\ud800","token":"abc"})", "abc"},
      {R"({"token":"a\u00e9\ud83d\ude00\n"})", "a\xC3\xA9\xF0\x9F\x98\x80\n"},
      {R"({"token":"\ud800"})", nullptr},  // no text can hold a lone surrogate
      {std::string("{\"token\":\"old\"}\0junk", 20), nullptr},
      // Other members may hold any JSON, nested as deep as they like.
      {"{\"x\":" + std::string(150000, '[') + std::string(150000, ']') + ",\"token\":\"abc\"}",
       "abc"},
      {std::string("{\"token\":\"a\0\"}", 14), nullptr},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load(), c.reply) << c.text;
  }
}

// Opening a FIFO without a writer can block for good, and /dev/zero has no end, so loading must
// give up on both without waiting or reading on. Neither may be removed or replaced.
TEST_F(LoginFile, AFifoOrADeviceGivesNullAndStaysAsItIs) {
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  EXPECT_TRUE(load().is_null());
  EXPECT_EQ(std::filesystem::status(path()).type(), std::filesystem::file_type::fifo);
  std::filesystem::remove(path());
  std::filesystem::create_symlink("/dev/zero", path());
  EXPECT_TRUE(load().is_null());
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
}

TEST_F(LoginFile, ATokenThatCannotBeUnprotectedNowIsKeptForLater) {
  save({{"token", "kept-token"}});
  // The exact bytes are compared, because a load that fails to unprotect must neither delete nor
  // rewrite the file; the token is readable again once protection works.
  const std::string before = read_file_bytes(path()).value();
  t.platform().set_protection_fails(true);  // the keyring still locked
  EXPECT_TRUE(load().is_null());
  EXPECT_EQ(read_file_bytes(path()).value(), before);
  t.platform().set_protection_fails(false);
  EXPECT_EQ(load(), "kept-token");
}

// A protected member decides alone: in the last case a usable plain token stands beside it and the
// result is still null.
TEST_F(LoginFile, ProtectedFormThatCannotBeRecoveredGivesNull) {
  for (const std::string text : {R"({"protected":"!!!"})", R"({"protected":"aGVsbG8="})",
                                 R"({"protected":5})", R"({"protected":"aGVsbG8=","token":"x"})"}) {
    write(text);
    EXPECT_TRUE(load().is_null()) << text;
  }
}

TEST_F(LoginFile, SavingReplacesAPlainFile) {
  write(R"({"token":"plain"})");
  save({{"token", "new"}});
  EXPECT_EQ(read_file_bytes(path()).value().find("new"), std::string::npos);
  EXPECT_EQ(load(), Json("new"));
}

// Without a configuration folder both commands still answer null, and saving does not create the
// folder.
TEST(LoginWithoutFolder, NothingIsStored) {
  testing::TestAppOptions options;
  options.config_dir = false;
  testing::TestApp t(options);
  EXPECT_TRUE(t.call("save_login", {{"token", "abc"}}).value.is_null());
  EXPECT_TRUE(t.call("load_login").value.is_null());
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/config"));
}

}  // namespace
}  // namespace kw
