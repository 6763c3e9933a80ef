/*
 * Checks how the kept-videos library goes to its JSON file and back. A save writes the items and
 * preferences in memory as one compact document. load_library reads it with the tokens still
 * sealed, and open_stored_tokens has to follow to unseal them, so a locked or slow keyring holds
 * up neither reading nor saving. Records that do not read are left out one by one and a copy of
 * the file is put aside; a file that is no JSON is moved away whole. Tests use the fixture's app
 * and config folder, or build another TestApp where memory must start afresh.
 */
#include "kept/library_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "kept/library_json.h"
#include "kept/stored_tokens.h"
#include "kept/token_seal.h"
#include "kept_fixture.h"

namespace kw::kept {
namespace {

using nlohmann::json;
using testing::KeptTest;
using testing::read_text;
using testing::record;
using testing::write_text;

constexpr const char* kEmptyLibrary =
    R"({"items":[],"prefs":{"auto":true,"keep_days":30,"paused":false}})";

// directory_iterator gives entries in no fixed order, so the names are sorted before tests compare
// or index them. The library comes before its copies because "kept-videos.j" sorts before
// "kept-videos.u".
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct LibraryFile : KeptTest {
  // Dereferences the result, so call it only while protection works. Tests compare the text with
  // the file, which relies on the test desktop sealing the same token to the same text each time.
  std::string sealed(const std::string& token) {
    return *seal_token(t.platform().desktop(), token);
  }
  // The app object stays the same, so a second call acts as another start over the state that the
  // first left in memory.
  void load_text(const std::string& text) {
    write_text(library_file(), text);
    start();
  }
  // What a start does with the file: read it, then open its tokens.
  void start() {
    load_library(app());
    open_stored_tokens(app());
  }
};

TEST_F(LibraryFile, EmptyLibraryWithDefaultPreferencesIsWrittenExactly) {
  save_library(app());
  EXPECT_EQ(read_text(library_file()), kEmptyLibrary);
  EXPECT_FALSE(std::filesystem::exists(t.config_dir() + "/kept-videos.tmp"));
}

TEST_F(LibraryFile, RecordsAreCompactWithKeysInByteOrderAndStandardEscapes) {
  Kept k = record("a1b2", 1234, 12, 1'700'000'100);
  k.name = std::string("q\"b\\s/ctl\b\t\n\f\r\x01\x1f\x7f-\xc3\xa9-\xe2\x82\xac");
  k.error = "late";
  set_items({k});
  app().library.prefs.set(Prefs{false, 7, true});
  save_library(app());
  const std::string expected =
      R"({"items":[{"added":1700000000,"done_at":1700000100,"error":"late","file":"a1b2.mp4",)"
      R"("name":"q\"b\\s/ctl\b\t\n\f\r\u0001\u001f)"
      "\x7f-\xc3\xa9-\xe2\x82\xac"
      R"(","sent":12,"sid":"s-a1b2","size":1234,"token":")" +
      sealed("token of a1b2") +
      R"(","vid":"a1b2"}],"prefs":{"auto":false,"keep_days":7,"paused":true}})";
  EXPECT_EQ(read_text(library_file()), expected);
}

TEST_F(LibraryFile, SavedLibraryLoadsBackWithPlainTokens) {
  Kept waiting = record("one");
  Kept uploaded = record("two", 50, 50, 0);  // uploaded at Unix time 0 is still uploaded
  uploaded.error = "note";
  set_items({waiting, uploaded});
  app().library.prefs.set(Prefs{true, 99999, false});
  save_library(app());

  kw::testing::TestApp other;
  write_text(other.config_dir() + "/kept-videos.json", read_text(library_file()));
  load_library(other.app());
  EXPECT_EQ(other.app().library.items.get().at(0).token, "");  // not open yet
  open_stored_tokens(other.app());
  const auto loaded = other.app().library.items.get();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].token, "token of one");
  EXPECT_FALSE(loaded[0].done_at);
  // An empty optional does not compare equal to 0, so this also shows that the time is present.
  EXPECT_EQ(loaded[1].done_at, 0u);
  EXPECT_EQ(loaded[1].error, "note");
  EXPECT_EQ(loaded[1].name, "two.MP4");
  EXPECT_EQ(other.app().library.prefs.get().keep_days, 99999u);
}

struct ReadCase {
  const char* what;
  std::string text;
  std::vector<std::string> vids;  // the records loaded, in order
  Prefs prefs;                    // the preferences afterwards
};

Prefs defaults() {
  return Prefs{};
}

// A record in object form with `extra` spliced in after the required keys.
std::string obj(const std::string& vid, const std::string& extra = "") {
  // `extra` must bring its own leading comma: with ,"error":5 the record ends in
  // "file":"a.mp4","error":5}. Repeating a required key makes a duplicate, which the case with two
  // vid keys uses.
  return R"({"vid":")" + vid + R"(","sid":"s","name":"n","size":10,"file":")" + vid + R"(.mp4")" +
         extra + "}";
}
std::string lib(const std::string& items, const std::string& rest = "") {
  return R"({"items":[)" + items + "]" + rest + "}";
}

TEST_F(LibraryFile, ReadingRules) {
  // A record that breaks a rule drops out alone. The size must be written as an unsigned integer:
  // 10.0, 1e2 and -0 are refused although their values are whole, and 18446744073709551615, the
  // largest 64-bit value, passes while one more does not. null is accepted for done_at and error
  // but not for token or sent. A positional record has five to ten elements. Preferences are taken
  // whole or fall back to the defaults whole; 4294967296 is one more than 32 bits hold.
  const std::vector<ReadCase> cases = {
      {"three records, the second without size",
       lib(obj("a") + R"(,{"vid":"b","sid":"s","name":"n","file":"b.mp4"},)" + obj("c")),
       {"a", "c"},
       defaults()},
      {"fractional size",
       lib(R"({"vid":"a","sid":"s","name":"n","size":1.5,"file":"f"},)" + obj("b")),
       {"b"},
       defaults()},
      {"negative size",
       lib(R"({"vid":"a","sid":"s","name":"n","size":-1,"file":"f"})"),
       {},
       defaults()},
      {"minus zero",
       lib(R"({"vid":"a","sid":"s","name":"n","size":-0,"file":"f"})"),
       {},
       defaults()},
      {"exponent",
       lib(R"({"vid":"a","sid":"s","name":"n","size":1e2,"file":"f"})"),
       {},
       defaults()},
      {"integral float",
       lib(R"({"vid":"a","sid":"s","name":"n","size":10.0,"file":"f"})"),
       {},
       defaults()},
      {"largest size",
       lib(R"({"vid":"a","sid":"s","name":"n","size":18446744073709551615,"file":"f"})"),
       {"a"},
       defaults()},
      {"size beyond 64 bits",
       lib(R"({"vid":"a","sid":"s","name":"n","size":18446744073709551616,"file":"f"})"),
       {},
       defaults()},
      {"numeric vid", lib(R"({"vid":5,"sid":"s","name":"n","size":1,"file":"f"})"), {}, defaults()},
      {"extra key Vid beside vid", lib(obj("a", R"(,"Vid":7,"other":[1,2])")), {"a"}, defaults()},
      {"only Vid", lib(R"({"Vid":"a","sid":"s","name":"n","size":1,"file":"f"})"), {}, defaults()},
      {"null token", lib(obj("a", R"(,"token":null)")), {}, defaults()},
      {"null sent", lib(obj("a", R"(,"sent":null)")), {}, defaults()},
      {"numeric error", lib(obj("a", R"(,"error":5)")), {}, defaults()},
      {"done_at null and error null",
       lib(obj("a", R"(,"done_at":null,"error":null)")),
       {"a"},
       defaults()},
      {"last of duplicate keys", lib(obj("x", R"(,"vid":"y")")), {"y"}, defaults()},
      {"positional five", lib(R"(["p","s","n",10,"p.mp4"])"), {"p"}, defaults()},
      {"positional ten", lib(R"(["p","s","n",10,"p.mp4","t",3,null,9,"e"])"), {"p"}, defaults()},
      {"positional four", lib(R"(["p","s","n",10])"), {}, defaults()},
      {"positional eleven", lib(R"(["p","s","n",10,"p.mp4","t",3,null,9,"e",1])"), {}, defaults()},
      {"positional with a bad type", lib(R"(["p","s","n","10","p.mp4"])"), {}, defaults()},
      {"a record that is a string", lib(R"("a",)" + obj("b")), {"b"}, defaults()},
      {"items is an object", R"({"items":{}})", {}, defaults()},
      {"items is null", R"({"items":null})", {}, defaults()},
      {"no items",
       R"({"prefs":{"auto":false,"keep_days":1,"paused":true}})",
       {},
       Prefs{false, 1, true}},
      {"top level is an array", R"([[]])", {}, defaults()},
      {"prefs without paused", lib("", R"(,"prefs":{"auto":false,"keep_days":1})"), {}, defaults()},
      {"prefs keep_days beyond the cap",
       lib("", R"(,"prefs":{"auto":true,"keep_days":99999,"paused":false})"),
       {},
       Prefs{true, 99999, false}},
      {"prefs keep_days beyond 32 bits",
       lib("", R"(,"prefs":{"auto":true,"keep_days":4294967296,"paused":false})"),
       {},
       defaults()},
      {"prefs keep_days negative",
       lib("", R"(,"prefs":{"auto":true,"keep_days":-1,"paused":false})"),
       {},
       defaults()},
      {"prefs auto as a number",
       lib("", R"(,"prefs":{"auto":1,"keep_days":1,"paused":false})"),
       {},
       defaults()},
      {"prefs with other keys",
       lib("", R"(,"prefs":{"x":1,"auto":false,"keep_days":2,"paused":true})"),
       {},
       Prefs{false, 2, true}},
      {"prefs positional", lib("", R"(,"prefs":[false,7,true])"), {}, Prefs{false, 7, true}},
      {"prefs positional of two", lib("", R"(,"prefs":[false,7])"), {}, defaults()},
      {"bad prefs keep the records", lib(obj("a"), R"(,"prefs":"no")"), {"a"}, defaults()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case, since preferences left by one case would hide whether the next one
    // fell back to the defaults.
    kw::testing::TestApp fresh;
    write_text(fresh.config_dir() + "/kept-videos.json", c.text);
    load_library(fresh.app());
    std::vector<std::string> vids;
    for (const auto& k : fresh.app().library.items.get()) vids.push_back(k.vid);
    EXPECT_EQ(vids, c.vids);
    const Prefs p = fresh.app().library.prefs.get();
    EXPECT_EQ(p.auto_upload, c.prefs.auto_upload);
    EXPECT_EQ(p.keep_days, c.prefs.keep_days);
    EXPECT_EQ(p.paused, c.prefs.paused);
  }
}

TEST_F(LibraryFile, PositionalRecordTakesTheDefaults) {
  write_text(library_file(), lib(R"(["p","s","n",10,"p.mp4"])"));
  // Only the reading step runs here. Opening the tokens as well would put a note in error, because
  // this waiting record has no token, and the last expectation would fail.
  load_library(app());
  const auto k = items().at(0);
  EXPECT_EQ(k.token, "");
  EXPECT_EQ(k.sent, 0u);
  EXPECT_FALSE(k.done_at);
  EXPECT_EQ(k.added, 0u);
  EXPECT_FALSE(k.error);
}

TEST_F(LibraryFile, TheNextSaveWritesWhatWasLoadedAndKeepsACopyOfWhatWasLeftOut) {
  // Record b has no size, so it is left out while a and c load. After the save, b survives only in
  // the copy.
  const std::string original =
      lib(obj("a") + R"(,{"vid":"b","sid":"s","name":"n","file":"b.mp4"},)" + obj("c"));
  load_text(original);
  save_library(app());
  const json saved = json::parse(read_text(library_file()));
  ASSERT_EQ(saved["items"].size(), 2u);
  EXPECT_EQ(saved["items"][0]["vid"], "a");
  EXPECT_EQ(saved["items"][1]["vid"], "c");
  const auto names = files_in(t.config_dir());
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "kept-videos.json");
  EXPECT_EQ(names[1], "kept-videos.unreadable-1700000000.json");
  EXPECT_EQ(read_text(t.config_dir() + "/" + names[1]), original);
}

TEST_F(LibraryFile, AFileThatIsNoJsonIsMovedAsideBeforeAnythingOverwritesIt) {
  load_text("{\"items\":[");
  EXPECT_TRUE(items().empty());
  // Moved, not copied as for a file read in part: the name is free, so the save below cannot
  // destroy the only copy of the text.
  EXPECT_FALSE(std::filesystem::exists(library_file()));
  save_library(app());
  EXPECT_EQ(read_text(library_file()), kEmptyLibrary);
  EXPECT_EQ(read_text(t.config_dir() + "/kept-videos.unreadable-1700000000.json"), "{\"items\":[");

  // A second unreadable file in the same second gets a name of its own.
  load_text("garbage");
  EXPECT_EQ(read_text(t.config_dir() + "/kept-videos.unreadable-1700000000-2.json"), "garbage");
}

TEST_F(LibraryFile, ADocumentWithTextAfterItOrNestedTooDeepIsNoJson) {
  using namespace std::string_literals;
  const std::string valid = lib(obj("a"));
  const std::string deep_member = [] {
    // 150000 levels: a reader that recursed once per level could run out of stack here.
    const std::string inner = std::string(150000, '[') + std::string(150000, ']');
    return lib(obj("a", R"(,"extra":)" + inner));
  }();
  // The s suffix makes a std::string that keeps the zero byte and the text after it; a plain
  // literal would end at the zero byte and leave the valid document. The last case has 126 + 3 =
  // 129 levels, one too many: the 125 + 3 = 128 tried after the loop still read.
  const std::string cases[] = {
      valid + "\0 this is not JSON {{{"s,
      valid + " trailing",
      deep_member,
      // The record, its array and the top level make three levels more.
      lib(obj("a", R"(,"extra":)" + std::string(126, '[') + std::string(126, ']'))),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    // A copy left by the case before would carry the same second, and this one would get a name
    // ending in -2 instead of the one expected below.
    std::filesystem::remove_all(t.config_dir());
    std::filesystem::create_directories(t.config_dir());
    load_text(text);
    EXPECT_TRUE(items().empty());
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(read_text(t.config_dir() + "/kept-videos.unreadable-1700000000.json"), text);
  }
  // One level less deep, the record reads and its extra member is ignored.
  std::filesystem::remove_all(t.config_dir());
  std::filesystem::create_directories(t.config_dir());
  load_text(lib(obj("a", R"(,"extra":)" + std::string(125, '[') + std::string(125, ']'))));
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].vid, "a");
}

TEST_F(LibraryFile, AFileWithoutAnythingLeftOutIsNotCopied) {
  save_library(app());
  load_library(app());
  EXPECT_EQ(files_in(t.config_dir()), std::vector<std::string>{"kept-videos.json"});
}

TEST_F(LibraryFile, PlainTokensOfAnEarlierVersionAreReadAndRewrittenProtectedAtOnce) {
  load_text(lib(obj("a", R"(,"token":"secret-plain-token")")));
  EXPECT_EQ(items().at(0).token, "secret-plain-token");
  // No save_library comes before this: the start alone has to rewrite the file, or the clear token
  // would stay on disk until something else caused a save.
  const std::string text = read_text(library_file());
  EXPECT_EQ(text.find("secret-plain-token"), std::string::npos) << text;
  EXPECT_EQ(json::parse(text)["items"][0]["token"], sealed("secret-plain-token"));
}

TEST_F(LibraryFile, AProtectedTokenThatCannotBeTurnedBackKeepsTheRecordAndSaysWhy) {
  // Protected by another computer: valid Base64, but not this platform's protection.
  const std::string foreign = "kwp1:b3RoZXIgY29tcHV0ZXI=";
  const std::string original = lib(obj("a", R"(,"token":")" + foreign + "\"") + "," +
                                   obj("b", R"(,"token":")" + sealed("token of b") + "\""));
  // The failure touches one record only. Record a keeps its sealed text beside an empty token and
  // gets the note; record b opens as usual.
  load_text(original);
  const auto loaded = items();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].token, "");
  EXPECT_EQ(loaded[0].error, kTokenUnreadableNote);
  EXPECT_FALSE(loaded[1].error);
  // Nothing of the file is lost: the next save writes the protected token back as it stood.
  save_library(app());
  // Sealing the empty token in memory instead would have replaced the only remaining form of it.
  EXPECT_EQ(json::parse(read_text(library_file()))["items"][0]["token"], foreign);
  EXPECT_EQ(files_in(t.config_dir()), std::vector<std::string>{"kept-videos.json"});
}

TEST_F(LibraryFile, ATokenThatCannotBeReadNowSurvivesSavesAndIsReadAtTheNextStart) {
  set_items({record("a"), record("b")});
  save_library(app());
  const json before = json::parse(read_text(library_file()));

  // A start while the keyring is locked: both tokens stay sealed, through a save of a change.
  t.platform().set_protection_fails(true);
  // Reads the file saved above, so the clear tokens that set_items put in memory give way to empty
  // ones, with the sealed text kept beside them.
  start();
  for (const Kept& k : items()) {
    EXPECT_EQ(k.token, "");
    EXPECT_EQ(k.error, kTokenUnreadableNote);
  }
  {
    // The guard ends at the brace, before save_library reads the same preferences.
    auto prefs = app().library.prefs.lock();
    prefs->keep_days = 9;
  }
  save_library(app());
  const json during = json::parse(read_text(library_file()));
  EXPECT_EQ(during["items"][0]["token"], before["items"][0]["token"]);
  EXPECT_EQ(during["items"][1]["token"], before["items"][1]["token"]);

  // The next start can read them again, and the note goes.
  t.platform().set_protection_fails(false);
  start();
  const auto after = items();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].token, "token of a");
  EXPECT_EQ(after[1].token, "token of b");
  EXPECT_FALSE(after[0].error);
  EXPECT_EQ(files_in(t.config_dir()), std::vector<std::string>{"kept-videos.json"});
}

TEST_F(LibraryFile, NeitherASaveNorReadingTheFileWaitsForTheDataProtection) {
  set_items({record("a"), record("b")});
  save_library(app());
  const std::string before = read_text(library_file());
  // The keyring asks the user and nobody answers: saves and the reading of the file go on.
  t.platform().set_protection_blocks(true);
  std::atomic<bool> finished = false;
  // Runs on its own thread so that a wait shows as a timeout and not as a hanging test. After
  // load_library the tokens are still sealed, so the save can write that text back without asking
  // the desktop.
  std::thread work([&] {
    load_library(app());
    app().library.prefs.set(Prefs{false, 3, false});
    save_library(app());
    finished = true;
  });
  const bool in_time = kw::testing::TestApp::wait_until([&] { return finished.load(); });
  // Unblock before join: work stuck in the data protection would otherwise never return. The
  // assertion comes after join because leaving the test with a joinable std::thread ends the
  // process.
  t.platform().set_protection_blocks(false);
  work.join();
  ASSERT_TRUE(in_time) << "a save or the load waited for the data protection";
  EXPECT_EQ(json::parse(read_text(library_file()))["items"], json::parse(before)["items"]);
  EXPECT_EQ(t.platform().protection_waiters(), 0);
}

TEST_F(LibraryFile, OpeningTheTokensWaitsOutsideTheLibraryLocks) {
  set_items({record("a")});
  save_library(app());
  Kept again = record("a");
  again.token = "new token";
  // Sealed before blocking is switched on, since sealed() goes through the same desktop and would
  // wait too.
  again.stored_token = sealed(again.token);
  t.platform().set_protection_blocks(true);
  load_library(app());
  std::thread opening([&] { open_stored_tokens(app()); });
  // One waiter means that the thread is inside the desktop with the old sealed token, so the
  // change below falls between its reading and its writing back.
  ASSERT_TRUE(
      kw::testing::TestApp::wait_until([&] { return t.platform().protection_waiters() == 1; }));
  // Meanwhile the library answers, and a record kept under the same vid is not overwritten.
  set_items({again});
  save_library(app());
  t.platform().set_protection_blocks(false);
  opening.join();
  // The thread comes back with "token of a" for the same vid. Matching by vid alone would put that
  // over the newer token.
  EXPECT_EQ(items().at(0).token, "new token");
  EXPECT_FALSE(items().at(0).error);
}

TEST_F(LibraryFile, AWaitingRecordWithoutATokenSaysWhyItDoesNotUpload) {
  // Without the optional elements the first record is still waiting. The second has an empty
  // token, 10 bytes sent and a done_at of 5.
  load_text(lib(R"(["w","s","n",10,"w.mp4"],["d","s","n",10,"d.mp4","",10,5])"));
  const auto loaded = items();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].error, kTokenUnreadableNote);
  EXPECT_FALSE(loaded[1].error);  // uploaded already: it needs no token
}

TEST_F(LibraryFile, AFileReadInPartIsCopiedAsideOncePerContent) {
  const std::string first = lib(obj("a") + R"(,{"vid":"no size"})");
  // Each pass writes the same partial file again, so the second and third starts find a copy with
  // this content and add none.
  for (int start = 0; start < 3; ++start) load_text(first);
  EXPECT_EQ(
      files_in(t.config_dir()),
      (std::vector<std::string>{"kept-videos.json", "kept-videos.unreadable-1700000000.json"}));
  // Another content is another copy.
  load_text(lib(obj("b") + R"(,{"vid":"no size"})"));
  // The library file and two copies, one for each content.
  EXPECT_EQ(files_in(t.config_dir()).size(), 3u);
}

TEST_F(LibraryFile, WhatIsNoRegularFileIsNeitherReadNorWaitedFor) {
  // A FIFO without a writer would block the start; a device would be read without end.
  ASSERT_EQ(::mkfifo(library_file().c_str(), 0600), 0);
  load_library(app());
  EXPECT_TRUE(items().empty());
  std::filesystem::remove(t.config_dir() + "/kept-videos.unreadable-1700000000.json");
  // create_symlink fails if the name is taken, so this step also depends on the load having moved
  // the FIFO away.
  std::filesystem::create_symlink("/dev/zero", library_file());
  load_library(app());
  EXPECT_TRUE(items().empty());
  save_library(app());
  EXPECT_EQ(read_text(library_file()), kEmptyLibrary);
}

TEST_F(LibraryFile, PlainTokensOfAnEarlierVersionSurviveAStartThatCannotProtectThem) {
  t.platform().set_protection_fails(true);
  load_text(lib(obj("a", R"(,"token":"secret-plain-token")")));
  // A start that cannot seal the token leaves the clear text in the file, because writing anything
  // else would lose the token. The next start that can seal it finishes the change.
  EXPECT_EQ(json::parse(read_text(library_file()))["items"][0]["token"], "secret-plain-token");
  t.platform().set_protection_fails(false);
  start();
  EXPECT_EQ(items().at(0).token, "secret-plain-token");
  EXPECT_EQ(json::parse(read_text(library_file()))["items"][0]["token"],
            sealed("secret-plain-token"));
}

TEST_F(LibraryFile, TokensAreNeverWrittenInTheClear) {
  set_items({record("a"), record("b")});
  save_library(app());
  const std::string text = read_text(library_file());
  EXPECT_EQ(text.find("token of"), std::string::npos) << text;
  EXPECT_TRUE(is_sealed_token(json::parse(text)["items"][0]["token"]));
}

TEST_F(LibraryFile, ConcurrentSavesLeaveTheLaterDocument) {
  for (int round = 0; round < 50; ++round) {
    // Each thread changes a different half of the library under its lock, lets go, then saves. The
    // saves can overlap, and the one that writes last must hold both changes: a document taken
    // early but written late would miss the other thread's change.
    std::thread a([&] {
      {
        auto held = app().library.prefs.lock();
        held->keep_days = 1000 + round;
      }
      save_library(app());
    });
    std::thread b([&] {
      {
        auto held = app().library.items.lock();
        held->push_back(record("r" + std::to_string(round)));
      }
      save_library(app());
    });
    a.join();
    b.join();
    // With both threads joined, memory is final, so the file must match a document made from it
    // now.
    EXPECT_EQ(read_text(library_file()), compact_text(library_document(app())));
  }
}

TEST_F(LibraryFile, AFailedWriteLeavesThePreviousFileWhole) {
  set_items({record("a")});
  save_library(app());
  const std::string before = read_text(library_file());
  // A save goes through this temporary name, so a folder in its place stops the save before the
  // old file is touched.
  std::filesystem::create_directories(t.config_dir() +
                                      "/kept-videos.tmp");  // cannot be opened for writing
  // Emptying the list makes the new document differ from the old one; otherwise a write that went
  // through would not show.
  set_items({});
  save_library(app());
  EXPECT_EQ(read_text(library_file()), before);
}

TEST(LibraryWithoutConfigFolder, SavesNothingAndLoadsNothing) {
  kw::testing::TestApp t({.config_dir = false});
  t.app().library.items.set({record("a")});
  save_library(t.app());
  load_library(t.app());
  // A load without a config folder leaves the items in memory alone and does not empty them.
  EXPECT_EQ(t.app().library.items.get().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/config"));
}

TEST(CompactText, ControlCharactersUseLowerCaseHexAndSlashStaysPlain) {
  EXPECT_EQ(compact_text(json{{"k", std::string("\x1f\x0b\x1b/")}}),
            R"({"k":"\u001f\u000b\u001b/"})");
}

}  // namespace
}  // namespace kw::kept
