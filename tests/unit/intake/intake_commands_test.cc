/*
 * Sends the intake's page commands through the dispatcher and checks whether bytes, JSON or an
 * error text comes back. Files are scanned first, because read_chunk and file_info take an id and
 * not a path. Some tests then remove or replace the file behind a valid id, so the reply depends
 * on what is on the disk at the time of the call.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "lib/intake/folder_scanner.h"
#include "lib/intake/scan_result_json.h"
#include "temp_tree.h"

namespace kw::intake {
namespace {

using platform::Json;
using platform::Reply;
using testing::AppFixture;
using testing::TempTree;

class IntakeCommands : public ::testing::Test {
 protected:
  // `rel` needs a folder part, because only its first folder is scanned and not the whole tree.
  // The id returned is that of the last file in the result, which is the new file when the folder
  // holds nothing else.
  std::uint32_t scan_one(const std::string& rel, const std::string& content) {
    tree.file(rel, content);
    auto r = scan_folder(f.app.state, tree.path(rel.substr(0, rel.find('/'))), "x");
    return r.files.back().id;
  }
  AppFixture f;
  TempTree tree;
};

TEST_F(IntakeCommands, ReadChunkCapsTheLengthAndReadsToTheEnd) {
  tree.file("big/clip.mp4", "");
  // Grows the file to 40 MiB without writing the data. This has to come before the scan, which
  // leaves out empty files and would give this one no id.
  ASSERT_EQ(truncate(tree.path("big/clip.mp4").c_str(), 40 * 1024 * 1024), 0);
  const auto id = scan_folder(f.app.state, tree.path("big"), "x").files.at(0).id;
  // One read returns at most 33,554,432 bytes, which is 32 MiB, however much is asked for. Ten
  // bytes before the end a request for 100 gives 10, and at or past the end the reply is empty and
  // not an error.
  const struct {
    std::uint64_t offset, len, want;
  } cases[] = {
      {0, 100'000'000, 33'554'432},
      {40 * 1024 * 1024 - 10, 100, 10},
      {40 * 1024 * 1024, 100, 0},
      {50 * 1024 * 1024, 100, 0},
      {5, 0, 0},
  };
  for (const auto& c : cases) {
    const Reply r = f.call("read_chunk", {{"id", id}, {"offset", c.offset}, {"len", c.len}});
    ASSERT_EQ(r.kind, Reply::Kind::kBytes) << r.error;
    EXPECT_EQ(r.bytes.size(), c.want) << c.offset << "+" << c.len;
  }
}

TEST_F(IntakeCommands, UnknownIdsAndRemovedFilesHaveDifferentTexts) {
  const auto id = scan_one("card/lap.xrk", "<hCNF");
  for (const char* cmd : {"read_chunk", "file_info"}) {
    // The scan found a single file, so id + 1 was never given out. Both commands get the same
    // arguments, though file_info also works with the id alone.
    const Reply unknown = f.call(cmd, {{"id", id + 1}, {"offset", 0u}, {"len", 1u}});
    EXPECT_EQ(unknown.error, "Unknown file. Plug the drive in again.") << cmd;
  }
  // The id stays valid after the file is gone, so this error comes from the file system and not
  // from the id table.
  ASSERT_EQ(unlink(tree.path("card/lap.xrk").c_str()), 0);
  for (const char* cmd : {"read_chunk", "file_info"}) {
    const Reply gone = f.call(cmd, {{"id", id}, {"offset", 0u}, {"len", 1u}});
    EXPECT_EQ(gone.error, "No such file or directory (os error 2)") << cmd;
  }
}

TEST_F(IntakeCommands, AScannedFileReplacedByAFifoOrADeviceGetsAnErrorReply) {
  const auto fifo_id = scan_one("card/a.mp4", "video");
  const auto zero_id = scan_one("card/z.mp4", "video");
  ASSERT_EQ(unlink(tree.path("card/a.mp4").c_str()), 0);
  // A plain open of a FIFO for reading would wait for a writer, and /dev/zero never ends, so a
  // command that simply read to the end could hang on either. Both must be refused with an error
  // reply.
  ASSERT_EQ(mkfifo(tree.path("card/a.mp4").c_str(), 0600), 0);
  ASSERT_EQ(unlink(tree.path("card/z.mp4").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", tree.path("card/z.mp4").c_str()), 0);
  for (const auto id : {fifo_id, zero_id})
    for (const char* cmd : {"read_chunk", "file_info"}) {
      const Reply r = f.call(cmd, {{"id", id}, {"offset", 0u}, {"len", 200'000u}});
      EXPECT_EQ(r.kind, Reply::Kind::kError) << cmd;
      EXPECT_EQ(r.error, "Invalid argument (os error 22)") << cmd;
    }
}

TEST_F(IntakeCommands, FileInfoRepliesTheProbe) {
  const auto id = scan_one("card/clip.mp4", "abc");
  const Reply r = f.call("file_info", {{"id", id}});
  ASSERT_EQ(r.kind, Reply::Kind::kJson) << r.error;
  // The digest is that of the three bytes "abc". The "logger" entry is present as null and not
  // left out.
  EXPECT_EQ(r.value.dump(),
            "{\"logger\":null,\"sha256\":"
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}");
}

TEST_F(IntakeCommands, PickAndScanRepliesTheScanOfThePickedFolder) {
  tree.file("card/a.mp4", "x");
  const std::string picked = tree.path("card") + "/";
  f.platform.set_next_pick(picked);
  const Reply first = f.call("pick_and_scan");
  EXPECT_EQ(f.platform.last_pick_title(), "Pick the logger card, USB drive or folder");
  ASSERT_EQ(first.kind, Reply::Kind::kJson) << first.error;
  const Json v = Json::parse(first.json_text);
  EXPECT_EQ(v["root"], picked);
  EXPECT_EQ(v["label"], picked);  // the separator is kept, unlike a drive's label
  // Parsing loses the order of the keys, so the raw text is checked for "root" coming first.
  EXPECT_EQ(first.json_text.substr(0, 9), "{\"root\":\"");
  EXPECT_EQ(v["files"][0]["id"], 1);
  EXPECT_EQ(first.value, v);

  f.platform.set_next_pick(picked);
  // Picking the same folder again scans it again, and its file gets the new id 2.
  EXPECT_EQ(Json::parse(f.call("pick_and_scan").json_text)["files"][0]["id"], 2);
  // The result of a pick goes back in the reply alone, so nothing is queued and no event is sent.
  EXPECT_TRUE(f.app.state.pending_scans.get().empty());
  EXPECT_TRUE(f.platform.events().empty());

  tree.dir("nothing");
  f.platform.set_next_pick(tree.path("nothing"));
  const Json empty = Json::parse(f.call("pick_and_scan").json_text);
  EXPECT_EQ(empty["files"], Json::array());

  // A cancelled dialog is not an error: the reply is JSON null, with no prepared text beside it.
  f.platform.set_next_pick(std::nullopt);
  const Reply cancelled = f.call("pick_and_scan");
  EXPECT_EQ(cancelled.kind, Reply::Kind::kJson);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_TRUE(cancelled.json_text.empty());
}

// An empty queue replies an empty array, not null, so the page can loop over the answer without a
// special case.
TEST_F(IntakeCommands, TakePendingOfAnEmptyQueue) {
  const Reply r = f.call("take_pending");
  EXPECT_EQ(r.json_text, "[]");
  EXPECT_EQ(r.value, Json::array());
}

}  // namespace
}  // namespace kw::intake
