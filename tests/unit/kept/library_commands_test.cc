// The library's page commands through the dispatcher.
#include <gtest/gtest.h>

#include "kept/change_notice.h"
#include "kept_fixture.h"

namespace kw::kept {
namespace {

using nlohmann::json;
using testing::KeptTest;
using testing::read_text;
using testing::record;
using testing::write_text;

// Both ok and err use EXPECT, so a reply of the wrong kind marks the test as failed but lets it
// run on with whatever value came back.
struct Commands : KeptTest {
  json ok(const std::string& command, json args = json::object()) {
    auto r = t.call(command, std::move(args));
    EXPECT_EQ(r.kind, platform::Reply::Kind::kJson) << r.error;
    return r.value;
  }
  std::string err(const std::string& command, json args = json::object()) {
    auto r = t.call(command, std::move(args));
    EXPECT_EQ(r.kind, platform::Reply::Kind::kError);
    return r.error;
  }
  // Parsing throws when the library file is missing or empty, so using this also checks that a
  // command really saved.
  json saved() { return json::parse(read_text(library_file())); }
  std::uint32_t register_file(const std::string& path) {
    // The entry goes straight into the table of scanned files, so no drive has to be scanned. The
    // lock is released on return, before the command that looks the id up.
    auto files = app().state.scanned_files.lock();
    files->emplace(77, path);
    return 77;
  }
};

// An empty call changes no preference and still has the full effect: the file is written with the
// defaults, one event goes out and the wake is set.
TEST_F(Commands, PrefsWithoutArgumentsStillSaveNotifyAndWake) {
  const json reply = ok("kept_prefs");
  EXPECT_EQ(reply, snapshot(app()));
  EXPECT_EQ(saved()["prefs"], json::parse(R"({"auto":true,"keep_days":30,"paused":false})"));
  EXPECT_EQ(t.events_named("kept-changed").size(), 1u);
  EXPECT_TRUE(app().library.wake.pending());
}

TEST_F(Commands, KeepDaysIsCappedAt3650) {
  // Only the upper end is cut: 5000 becomes 3650 and 0 stays 0. The last value is the largest that
  // 32 bits hold, so it is capped and not refused. The cap belongs to this command; loading a file
  // with 99999 keeps that number.
  for (auto [given, stored] :
       {std::pair{5000u, 3650u}, {3650u, 3650u}, {0u, 0u}, {4294967295u, 3650u}}) {
    const json reply = ok("kept_prefs", {{"keepDays", given}});
    EXPECT_EQ(reply["prefs"]["keep_days"], stored);
    EXPECT_EQ(saved()["prefs"]["keep_days"], stored);
  }
}

TEST_F(Commands, PausedTrueClearsTheUploadNowFlagAndFalseLeavesIt) {
  app().library.force = true;
  // An explicit false for paused must not touch force; only true clears it. Uploading now then
  // sets force and lifts the pause, but auto stays false as it was set before.
  EXPECT_EQ(ok("kept_prefs", {{"paused", false}})["force"], true);
  json reply = ok("kept_prefs", {{"paused", true}, {"auto", false}});
  EXPECT_EQ(reply["force"], false);
  EXPECT_EQ(reply["prefs"], json::parse(R"({"auto":false,"keep_days":30,"paused":true})"));
  // Upload now while paused.
  reply = ok("kept_upload_now");
  EXPECT_EQ(reply["force"], true);
  EXPECT_EQ(reply["prefs"]["paused"], false);
  EXPECT_EQ(reply["prefs"]["auto"], false);
  EXPECT_EQ(saved()["prefs"]["paused"], false);
  EXPECT_TRUE(app().library.wake.pending());
}

TEST_F(Commands, WrongArgumentsChangeNothing) {
  // 4294967296 is one more than 32 bits hold, so it is an error and not capped. In the fourth case
  // keepDays is valid beside a wrong auto, and must not be applied on its own: all arguments are
  // checked before anything is stored, saved or announced.
  for (json args : {json{{"keepDays", -1}}, json{{"keepDays", 1.5}}, json{{"keepDays", 4294967296}},
                    json{{"auto", "yes"}, {"keepDays", 3}}, json{{"paused", 1}}}) {
    const std::string e = err("kept_prefs", args);
    EXPECT_NE(e.find("invalid argument"), std::string::npos) << e;
  }
  EXPECT_EQ(app().library.prefs.get().keep_days, 30u);
  EXPECT_FALSE(std::filesystem::exists(library_file()));
  EXPECT_TRUE(t.events_named("kept-changed").empty());
}

TEST_F(Commands, RemoveTakesEveryRecordOfTheVidAndItsFiles) {
  // Two records share the vid but name different files, so removal has to go through all matches
  // and delete the file of each. Removal leaves the wake unset.
  Kept twin = record("dup");
  twin.file = "dup.mov";
  set_items({record("dup"), record("other"), twin});
  write_text(videos() + "/dup.mp4", "1");
  write_text(videos() + "/dup.mov", "2");
  write_text(videos() + "/other.mp4", "3");
  EXPECT_EQ(ok("kept_remove", {{"vid", "dup"}}), nullptr);
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(items()[0].vid, "other");
  EXPECT_FALSE(std::filesystem::exists(videos() + "/dup.mp4"));
  EXPECT_FALSE(std::filesystem::exists(videos() + "/dup.mov"));
  EXPECT_TRUE(std::filesystem::exists(videos() + "/other.mp4"));
  EXPECT_EQ(saved()["items"].size(), 1u);
  EXPECT_FALSE(app().library.wake.pending());
}

// Removal succeeds even when there is nothing to remove, neither a record nor a file. Each call
// still saves and sends its own event, hence two events.
TEST_F(Commands, RemovingAnUnknownOrAlreadyDeletedVideoStillSavesAndNotifies) {
  set_items({record("a")});  // its file was never there
  EXPECT_EQ(ok("kept_remove", {{"vid", "nobody"}}), nullptr);
  EXPECT_EQ(saved()["items"].size(), 1u);
  EXPECT_EQ(ok("kept_remove", {{"vid", "a"}}), nullptr);
  EXPECT_TRUE(saved()["items"].empty());
  EXPECT_EQ(t.events_named("kept-changed").size(), 2u);
}

TEST_F(Commands, RemoveNeverDeletesOutsideTheVideosFolder) {
  Kept sneaky = record("s");
  // Three steps up lead out of Videos, KestrelWing and the documents folder, to the file written
  // below. The record goes away all the same; only the deletion of the file is skipped.
  sneaky.file = "../../../config/precious";
  set_items({sneaky});
  write_text(t.root() + "/config/precious", "keep me");
  EXPECT_EQ(ok("kept_remove", {{"vid", "s"}}), nullptr);
  EXPECT_EQ(read_text(t.root() + "/config/precious"), "keep me");
  EXPECT_TRUE(items().empty());
}

TEST_F(Commands, OpenFolderCreatesTheVideosFolderAndOpensIt) {
  EXPECT_FALSE(std::filesystem::exists(videos()));
  EXPECT_EQ(ok("kept_open_folder"), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(videos()));
  EXPECT_EQ(t.platform().opened_folders(), std::vector<std::string>{videos()});
}

// The fixture builds its app with the default options, so a test without a documents folder needs
// an app of its own.
TEST(OpenFolderWithoutDocuments, SaysNoFolder) {
  kw::testing::TestApp t({.documents_dir = false});
  EXPECT_EQ(t.call("kept_open_folder").error, "No folder");
}

TEST_F(Commands, ListIsTheSnapshot) {
  set_items({record("a")});
  EXPECT_EQ(ok("kept_list")["items"][0]["vid"], "a");
}

TEST_F(Commands, KeepVideoAsksForTheFileBeforeTestingTheIds) {
  // Both the id and the vid are wrong here, and the reply is about the file, which shows that the
  // id is looked up first.
  EXPECT_EQ(err("keep_video", {{"id", 5u}, {"vid", "bad_vid"}, {"sid", "s"}, {"token", "t"}}),
            "Unknown file. Plug the drive in again.");
  const auto id = register_file(t.root() + "/card/clip.MP4");
  write_text(t.root() + "/card/clip.MP4", "frames");
  EXPECT_EQ(err("keep_video", {{"id", id}, {"vid", "bad_vid"}, {"sid", "s"}, {"token", "t"}}),
            "Bad video");
  // The copy is named after the vid and not after the source, with the extension in lower case:
  // clip.MP4 becomes clip-1.mp4.
  EXPECT_EQ(ok("keep_video", {{"id", id}, {"vid", "clip-1"}, {"sid", "s"}, {"token", "t"}}),
            nullptr);
  EXPECT_EQ(read_text(videos() + "/clip-1.mp4"), "frames");
  EXPECT_EQ(saved()["items"][0]["vid"], "clip-1");
}

}  // namespace
}  // namespace kw::kept
