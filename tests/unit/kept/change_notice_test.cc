/*
 * Checks how the state of the kept library is told to the outside: as a rounded GB figure, as the
 * line in the tray menu and as a JSON snapshot. The later tests set disks, items or status on a
 * test app, call snapshot or notify_changed, and read back the JSON, the recorded events or the
 * tray entry. The tray is built and read through the test platform, and its text changes only once
 * the app knows the menu entry's id.
 */
#include "kept/change_notice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "kept/decimal_gb.h"
#include "kept_fixture.h"

namespace kw::kept {
namespace {

using nlohmann::json;
using testing::KeptTest;
using testing::record;

TEST(DecimalGb, RoundsTheBinaryValueWithExactHalvesToEven) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.25, "0.2"},  // an exact half: to the even digit
      {0.75, "0.8"},  // an exact half: to the even digit
      {0.35, "0.3"},  // 0.34999… in binary
      {0.45, "0.5"},  // 0.45000…1 in binary
      {0.05, "0.1"},  // 0.05000…3 in binary
      {0.15, "0.1"},  // 0.14999… in binary
      {1.26, "1.3"}, {1.0, "1.0"}, {0.0, "0.0"}, {1234.56, "1234.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_decimal(c.value), c.text) << c.value;
  // 250,000,000 bytes are exactly 0.25 GB, a tie that goes to the even digit 2. A GB is 10^9 bytes
  // here, not 2^30.
  EXPECT_EQ(decimal_gb(250'000'000), "0.2");
  EXPECT_EQ(decimal_gb(350'000'000), "0.3");
  EXPECT_EQ(decimal_gb(1'234'567'890), "1.2");
  EXPECT_EQ(decimal_gb(1'260'000'000), "1.3");
  // The largest 64-bit size must still keep its decimal digit right.
  EXPECT_EQ(decimal_gb(18'446'744'073'709'551'615u), "18446744073.7");
}

TEST(WaitingUploadsLine, CountsWaitingRecordsAndTheirRemainingBytes) {
  const std::string dot = " \u00b7 ";
  struct Case {
    // In "half to even" 200,000,000 and 60,000,000 - 10,000,000 add up to 0.25 GB, shown as 0.2,
    // so rounding comes after the sum. In "sent above size" 10 - 20 counts as nothing left instead
    // of wrapping to a huge number, though the record is still counted as waiting. In the last
    // case 2^63 + 2^63 would wrap to 0 in 64 bits; the line must show about 2^64 bytes.
    const char* what;
    std::vector<Kept> items;
    std::string line;
  } cases[] = {
      {"nothing", {}, "No videos waiting to upload"},
      {"only uploaded", {record("a", 10, 10, 5)}, "No videos waiting to upload"},
      {"one waiting",
       {record("a", 1'500'000'000, 500'000'000)},
       "Videos waiting to upload: 1" + dot + "1.0 GB"},
      {"an uploaded one beside it",
       {record("a", 1'500'000'000, 500'000'000), record("b", 9'000'000'000, 0, 1)},
       "Videos waiting to upload: 1" + dot + "1.0 GB"},
      {"half to even",
       {record("a", 200'000'000), record("b", 60'000'000, 10'000'000)},
       "Videos waiting to upload: 2" + dot + "0.2 GB"},
      {"sent above size",
       {record("a", 10, 20), record("b", 300'000'000)},
       "Videos waiting to upload: 2" + dot + "0.3 GB"},
      {"sizes whose sum would wrap",
       {record("a", 1ull << 63), record("b", 1ull << 63)},
       "Videos waiting to upload: 2" + dot + "18446744073.7 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(waiting_uploads_line(c.items), c.line) << c.what;
}

// Adds a tray with the uploads entry to the kept-library fixture. Tests that need no tray leave
// make_tray out, and one relies on its absence.
struct Snapshot : KeptTest {
  void make_tray() {
    // The tray is created on the loop thread, and on_loop runs the block there.
    t.on_loop([&] {
      platform::TraySpec spec;
      spec.id = "main";
      spec.menu = {
          {platform::MenuEntry::Kind::kPlain, "uploads", "No videos waiting to upload", false}};
      ASSERT_TRUE(app().platform.tray().create_tray(std::move(spec)));
    });
    // Without this id notify_changed has no entry to update, even if the tray exists.
    app().library.uploads_item.set(std::string("uploads"));
  }
  std::string tray_text() {
    for (const auto& e : t.platform().tray_entries())
      if (e.id == "uploads") return e.text;
    // A text that no expected line equals, so a missing entry fails the comparison.
    return "(none)";
  }
};

TEST_F(Snapshot, EmptyLibrary) {
  t.platform().set_disks({{"/", "", false, 42}});
  const json s = snapshot(app());
  // The expected text is parsed and dumped again so that both sides have the same key order and
  // spacing, whatever the layout of the literal.
  EXPECT_EQ(s.dump(), json::parse(R"({"folder":")" + videos() +
                                  R"(","force":false,"free":42,"items":[],)"
                                  R"("prefs":{"auto":true,"keep_days":30,"paused":false},)"
                                  R"("status":{"active":null,"mbps":null,"note":""}})")
                          .dump());
}

TEST_F(Snapshot, ItemsShowWhetherTheCopyIsHereAndNeverTheFileOrToken) {
  // Three states of a copy: a.mp4 is written below, b.mp4 never is, and c.mp4 is made as a folder.
  // The folder still gives here = true, because the test is whether the path exists and not what
  // lies there.
  Kept here = record("a", 10, 5);
  here.error = "e";
  Kept gone = record("b", 10, 10, 99);
  Kept folder = record("c");
  set_items({here, gone, folder});
  testing::write_text(videos() + "/a.mp4", "x");
  std::filesystem::create_directories(videos() + "/c.mp4");
  const json s = snapshot(app());
  // Comparing the full object proves that no file or token key slips in; checking single keys
  // would not show an extra one.
  EXPECT_EQ(
      s["items"][0].dump(),
      R"({"added":1700000000,"done_at":null,"error":"e","here":true,"name":"a.MP4","sent":5,"sid":"s-a","size":10,"vid":"a"})");
  EXPECT_EQ(s["items"][1]["here"], false);
  EXPECT_EQ(s["items"][1]["done_at"], 99);
  EXPECT_EQ(s["items"][2]["here"], true);
  EXPECT_EQ(s["free"], nullptr);  // no disk holds the folder
}

TEST_F(Snapshot, RateIsNullUnlessFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  // JSON has no form for NaN or the infinities, so null stands for them while the active id and
  // the note stay.
  for (double rate : {nan, inf, -inf}) {
    app().library.status.set(UploadStatus{"a", rate, "n"});
    EXPECT_EQ(snapshot(app())["status"].dump(), R"({"active":"a","mbps":null,"note":"n"})");
  }
  app().library.status.set(UploadStatus{std::nullopt, 20.0, ""});
  EXPECT_EQ(snapshot(app())["status"].dump(), R"({"active":null,"mbps":20.0,"note":""})");
  app().library.status.set(UploadStatus{std::nullopt, 0.1 + 0.2, ""});
  // The sum is not exactly 0.3 in binary. The dump must carry enough digits to read back the same
  // double, so the rate is passed on unrounded.
  EXPECT_EQ(snapshot(app())["status"]["mbps"].dump(), "0.30000000000000004");
}

TEST(SnapshotWithoutDocuments, FolderFreeAndHereAreEmpty) {
  // The disk below would match any absolute folder, so free is null because there is no folder to
  // look up, not because no disk fits.
  kw::testing::TestApp t({.documents_dir = false});
  t.platform().set_disks({{"/", "", false, 42}});
  t.app().library.items.set({record("a")});
  const json s = snapshot(t.app());
  EXPECT_EQ(s["folder"], nullptr);
  EXPECT_EQ(s["free"], nullptr);
  EXPECT_EQ(s["items"][0]["here"], false);
}

TEST_F(Snapshot, NoticeBeforeTheTrayExistsSendsTheEventOnly) {
  notify_changed(app());
  const auto events = t.events_named("kept-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "*");
  // The payload equals a snapshot taken afterwards, so listeners get the full state and need not
  // ask for it.
  EXPECT_EQ(events[0].payload, snapshot(app()));
}

TEST_F(Snapshot, NoticeSetsTheTrayLineFromAnyThread) {
  make_tray();
  set_items({record("a", 1'500'000'000, 500'000'000)});
  // The lambda runs off the loop thread, so the tray change has to be handed over. After join the
  // new text must already be there, which shows that the call returns only when the change is
  // done.
  std::thread worker([&] { notify_changed(app()); });  // waits for the loop thread
  worker.join();
  EXPECT_EQ(tray_text(), "Videos waiting to upload: 1 \u00b7 1.0 GB");
  set_items({});
  // Waiting for the loop from the loop itself would never end, so this call has to take the direct
  // way.
  t.on_loop([&] { notify_changed(app()); });  // on the loop: directly
  EXPECT_EQ(tray_text(), "No videos waiting to upload");
  // One event for each of the two calls, whichever thread made them.
  EXPECT_EQ(t.events_named("kept-changed").size(), 2u);
}

}  // namespace
}  // namespace kw::kept
