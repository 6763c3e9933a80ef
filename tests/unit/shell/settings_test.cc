/*
 * Checks how the watch setting is parsed, read at start and changed by the set_watch command.
 * parse_settings yields a boolean for a valid document and nothing for any of the invalid ones
 * listed. read_settings puts the result in the application's state and falls back to true when the
 * file is missing, unreadable or invalid. set_watch changes the state and writes the file, and the
 * state changes even when the write cannot be made.
 */
#include "lib/settings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/files.h"
#include "support/test_app.h"
#include "support/unprivileged.h"

namespace kw {
namespace {

TEST(ParseSettings, ValidDocuments) {
  struct Case {
    std::string text;
    bool watch;
  };
  // Other member names may repeat, while a second watch is refused in the invalid list below.
  const std::vector<Case> cases = {
      {R"({"watch":false})", false},
      {R"({"watch":true})", true},
      {"{\"watch\":false}\n", false},
      {"{\"watch\":false}\r\n", false},
      {" \t\r\n{ \"watch\" : false } \t\r\n", false},
      {R"({"a":1,"watch":false,"b":{"watch":true,"x":[1,2]}})", false},
      {R"({"before":[{"watch":1}],"watch":false})", false},
      {R"({"\u0077atch":false})", false},
      {R"({"wat\u0063h":false})", false},
      {R"([false])", false},
      {R"([ true ])", true},
      {R"({"other":1,"other":2,"watch":false})", false},
      // Other members hold any JSON: numbers of any size, any escapes, deep nesting.
      {R"({"x":1e400,"watch":false})", false},
      {R"({"x":-1e-400,"y":123456789012345678901234567890,"watch":false})", false},
      {R"({"x":"\ud800","watch":false})", false},
      {R"({"\udfff":1,"watch":false})", false},
      {R"({"x":"\ud83d\ude00 \u00e9 \/","watch":false})", false},
      {"{\"x\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\",\"watch\":false}", false},
      {"{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"watch\":false}",
       false},
      {[] {
         std::string deep;
         // Opens 150000 nested objects around a single 1, closed again by as many braces. A parser
         // that calls itself for each level could run out of stack here; the array case above does
         // the same with 100000 brackets.
         for (int i = 0; i < 150000; ++i) deep += "{\"a\":";
         return "{\"x\":" + deep + "1" + std::string(150000, '}') + ",\"watch\":false}";
       }(),
       false},
  };
  for (const auto& c : cases) {
    auto v = parse_settings(c.text);
    // Has to stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.watch) << c.text;
  }
}

TEST(ParseSettings, InvalidDocuments) {
  // Repeating watch is refused even when both values agree, and names must match exactly,
  // including case and spaces. Only JSON white space may surround the document, so a form feed or
  // a byte order mark is an error. The lengths given to std::string keep the NUL bytes: the
  // 15-byte document, a NUL, a space and x make 18. The last case lacks one closing bracket:
  // 100000 are opened and 99999 closed.
  const std::vector<std::string> cases = {
      "",
      " \n",
      R"({"watch":false,"watch":false})",
      R"({"watch":true,"watch":false})",
      R"({"watch":"false"})",
      R"({"watch":0})",
      R"({"watch":null})",
      R"({"watch":{}})",
      R"({"watch":[false]})",
      R"({})",
      R"({"Watch":false})",
      R"({"watch ":false})",
      R"([])",
      R"([false,false])",
      R"([false,1])",
      R"([[false]])",
      R"(["false"])",
      R"(false)",
      R"(null)",
      R"("watch")",
      "{\"watch\":false}x",
      "{\"watch\":false}{}",
      "{\"watch\":false} //",
      "{\"watch\":false}\f",
      "\xEF\xBB\xBF{\"watch\":false}",
      "\f{\"watch\":false}",
      R"({"watch":false)",
      R"({"watch":False})",
      R"({'watch':false})",
      R"({"watch":false,})",
      "{\"watch\":false,\"x\":\"\xFF\"}",
      // A NUL byte is no white space and no end of the text.
      std::string("{\"watch\":false}\0 x", 18),
      std::string("{\"watch\":false}\0", 16),
      std::string("\0{\"watch\":false}", 16),
      std::string("{\"watch\":false,\"x\":\"a\0\"}", 24),
      // Other members must still be JSON.
      R"({"x":01,"watch":false})",
      R"({"x":1.,"watch":false})",
      R"({"x":.5,"watch":false})",
      R"({"x":1e,"watch":false})",
      R"({"x":+1,"watch":false})",
      R"({"x":"\x","watch":false})",
      R"({"x":"\u12","watch":false})",
      R"({"x":[1,],"watch":false})",
      R"({"x":{"a"},"watch":false})",
      R"({"x":[}],"watch":false})",
      "{\"x\":\"\xED\xA0\x80\",\"watch\":false}",  // a surrogate written as UTF-8
      "{\"x\":\"\xC0\xAF\",\"watch\":false}",      // an overlong form
      "{\"x\":" + std::string(100000, '[') + std::string(99999, ']') + ",\"watch\":false}",
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_settings(c).has_value()) << c;
}

// Runs read_settings on the loop thread of a test application whose settings.json the tests write
// themselves.
class SettingsFile : public ::testing::Test {
 protected:
  void write(const std::string& text) {
    std::ofstream(t.config_dir() + "/settings.json", std::ios::binary) << text;
  }
  std::string file() { return read_file_bytes(t.config_dir() + "/settings.json").value(); }
  bool read() {
    // Starting from false means that a true result must have been set by read_settings, which
    // matters for the tests of the default.
    t.app().state.watch.set(false);
    t.on_loop([&] { read_settings(t.app()); });
    return t.app().state.watch.get();
  }
  testing::TestApp t;
};

TEST_F(SettingsFile, NoFileMeansWatching) {
  EXPECT_TRUE(read());
}

// Invalid content counts as no setting at all: the repeated member says false twice and watching
// is still on.
TEST_F(SettingsFile, FalseFileTurnsWatchingOffAnythingElseOn) {
  write(R"({"watch":false})");
  EXPECT_FALSE(read());
  write(R"({"watch":false,"watch":false})");
  EXPECT_TRUE(read());
  write("garbage");
  EXPECT_TRUE(read());
  EXPECT_EQ(file(), "garbage");  // never repaired by reading
}

TEST_F(SettingsFile, UnreadableFileMeansWatching) {
  // A folder in the file's place exists but cannot be read as a file, and that too gives the
  // default.
  std::filesystem::create_directories(t.config_dir() + "/settings.json");
  EXPECT_TRUE(read());
}

TEST_F(SettingsFile, AFifoOrADeviceIsNeitherWaitedForNorReadWithoutEnd) {
  const std::string path = t.config_dir() + "/settings.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // no writer: a blocking open would wait for good
  EXPECT_TRUE(read());
  // The name must be free before the symlink can be made.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);  // would be read until memory runs out
  EXPECT_TRUE(read());
  EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST_F(SettingsFile, SetWatchWritesExactlyTheValueAndTheNextStartReadsIt) {
  auto r = t.call("set_watch", {{"on", false}});
  ASSERT_EQ(r.kind, platform::Reply::Kind::kJson);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(t.app().state.watch.get());
  EXPECT_EQ(file(), R"({"watch":false})");
  // read() first resets the state, then loads the file that set_watch has just written, as a new
  // start would.
  EXPECT_FALSE(read());
  (void)t.call("set_watch", {{"on", true}});
  EXPECT_EQ(file(), R"({"watch":true})");
}

TEST_F(SettingsFile, SetWatchCreatesTheConfigurationFolder) {
  // The folder that the test application made is gone, so the write has to create it before the
  // file.
  std::filesystem::remove_all(t.config_dir());
  (void)t.call("set_watch", {{"on", false}});
  EXPECT_EQ(file(), R"({"watch":false})");
}

// The application is made inside the body, so its folders belong to the ordinary user.
TEST(SettingsReadOnly, SetWatchThatCannotWriteStillChangesTheValue) {
  // The super-user is not held back by permission bits, so the body has to run as an ordinary user
  // for the write to fail.
  testing::run_unprivileged([] {
    testing::TestApp t;
    const std::string path = t.config_dir() + "/settings.json";
    std::ofstream(path, std::ios::binary) << R"({"watch":true})";
    // Neither the file nor its folder can be written: no way in, whether in place or by a rename.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    // Read and execute still allow the folder to be listed and entered, but no entry can be
    // created, renamed or removed in it.
    std::filesystem::permissions(
        t.config_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto r = t.call("set_watch", {{"on", false}});
    // Write access returns before the checks, since removing the folder's content later needs it.
    std::filesystem::permissions(t.config_dir(), std::filesystem::perms::owner_all);
    // The command reports success although nothing was saved: the state is now false and the file
    // still says true, so the change lasts until the settings are read again.
    EXPECT_TRUE(r.value.is_null());
    EXPECT_FALSE(t.app().state.watch.get());
    EXPECT_EQ(read_file_bytes(path).value(), R"({"watch":true})");
  });
}

// Numbers and text are not converted to a boolean, and a missing or null value is refused as well.
// The arguments are checked before anything is written, so no file appears.
TEST_F(SettingsFile, SetWatchRefusesAnArgumentThatIsNotABoolean) {
  for (const Json& args :
       {Json::object(), Json{{"on", nullptr}}, Json{{"on", 0}}, Json{{"on", "false"}}}) {
    auto r = t.call("set_watch", args);
    EXPECT_EQ(r.kind, platform::Reply::Kind::kError) << args.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(t.config_dir() + "/settings.json"));
}

TEST(SettingsWithoutFolder, ReadsTheDefaultAndWritesNothing) {
  testing::TestAppOptions options;
  // With no configuration folder settings_path has no value. Reading then gives the default, and
  // set_watch changes the state alone without creating a folder.
  options.config_dir = false;
  testing::TestApp t(options);
  t.on_loop([&] { read_settings(t.app()); });
  EXPECT_TRUE(t.app().state.watch.get());
  EXPECT_FALSE(settings_path(t.app()).has_value());
  auto r = t.call("set_watch", {{"on", false}});
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(t.app().state.watch.get());
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/config"));
}

}  // namespace
}  // namespace kw
