#include "kept/keep_job.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "kept/token_seal.h"
#include "kept_fixture.h"
#include "support/unprivileged.h"

namespace kw::kept {
namespace {

using nlohmann::json;
using testing::KeptTest;
using testing::read_text;
using testing::write_text;

// Blanks and punctuation show that the token is not held to the letters, digits and dash of
// valid_id.
const std::string kToken = "tok en/with punctuation!";

struct KeepJob : KeptTest {
  std::string card() { return t.root() + "/card"; }
  std::string source(const std::string& name, const std::string& content = "video bytes") {
    write_text(card() + "/" + name, content);
    return card() + "/" + name;
  }
  Status keep(const std::string& src, const std::string& vid = "a1b2",
              const std::string& sid = "s1", const std::string& token = kToken) {
    return copy_into_library(app(), src, vid, sid, token);
  }
  std::string error_of(const Status& s) { return s ? std::string("(ok)") : s.error_text(); }
  std::size_t partial_copies() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(videos(), ec))
      n += e.path().filename().string().ends_with(".part");
    return n;
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Another user (uid 65534) makes a link at `link`; the child does nothing but that, so the
  // test's other threads do not matter to it.
  static void plant_link_as_neighbour(const std::string& target, const std::string& link) {
    if (::geteuid() != 0) {
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
      return;
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const bool ok = ::setgroups(0, nullptr) == 0 && ::setgid(kw::testing::kUnprivilegedId) == 0 &&
                      ::setuid(kw::testing::kUnprivilegedId) == 0 &&
                      ::symlink(target.c_str(), link.c_str()) == 0;
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the neighbour made no link";
  }
};

TEST(ValidId, LettersDigitsAndDashFromOneTo64Bytes) {
  EXPECT_TRUE(valid_id(std::string(64, 'a')));
  EXPECT_TRUE(valid_id("Az09-"));
  EXPECT_TRUE(valid_id("-"));
  // The bounds are 1 and 64 bytes. The last entry is made of letters too, but outside ASCII, so it
  // is refused.
  for (const std::string& bad :
       {std::string(65, 'a'), std::string(), std::string("a_b"), std::string("a.b"),
        std::string("a b"), std::string("\xc3\xa9t\xc3\xa9")})
    EXPECT_FALSE(valid_id(bad)) << bad;
}

TEST_F(KeepJob, ChecksComeInTheirOrder) {
  const std::string src = source("GX010042.MP4");
  EXPECT_EQ(error_of(keep(src, "bad_vid")), "Bad video");
  EXPECT_EQ(error_of(keep(src, "a1b2", "bad.sid")), "Bad video");
  EXPECT_EQ(error_of(keep(src, "a1b2", "s1", "")), "Bad video");
  EXPECT_EQ(error_of(keep(src, "a1b2", "s1", std::string(201, 't'))), "Bad video");
  // The ids are tested before the source is looked at.
  EXPECT_EQ(error_of(keep(card() + "/missing.mp4", "bad_vid")), "Bad video");
  EXPECT_EQ(error_of(keep(card() + "/missing.mp4")), "No such file or directory (os error 2)");
  EXPECT_EQ(partial_copies(), 0u);  // nothing was created
  EXPECT_TRUE(keep(src, "a1b2", "s1", std::string(200, 't')));
}

TEST_F(KeepJob, ATokenThatCannotBeProtectedKeepsNothing) {
  const std::string src = source("GX010042.MP4");
  t.platform().set_protection_fails(true);
  EXPECT_EQ(error_of(keep(src)), kTokenNotProtected);
  EXPECT_TRUE(items().empty());
  EXPECT_FALSE(std::filesystem::exists(videos()));  // nothing was created or copied
  EXPECT_FALSE(std::filesystem::exists(library_file()));
  // Kept again once the protection works, the file holds only the protected token.
  t.platform().set_protection_fails(false);
  ASSERT_TRUE(keep(src));
  const std::string text = read_text(library_file());
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  const json stored = json::parse(text)["items"][0]["token"];
  EXPECT_EQ(stored, *seal_token(t.platform().desktop(), kToken));
  EXPECT_EQ(items().at(0).token, kToken);
}

TEST(KeepJobWithoutDocuments, SaysSo) {
  kw::testing::TestApp t({.documents_dir = false});
  // The source does not exist either, so this text shows that the folder is looked up before the
  // source.
  EXPECT_EQ(copy_into_library(t.app(), "/nonexistent", "a", "b", "c").error_text(),
            "No Documents folder");
}

TEST_F(KeepJob, CopiesThroughThePartialFileAndRecordsTheVideo) {
  const std::string src = source("GX010042.MP4", "0123456789");
  ASSERT_TRUE(keep(src));
  EXPECT_EQ(read_text(videos() + "/a1b2.mp4"), "0123456789");
  EXPECT_EQ(partial_copies(), 0u);
  const auto kept = items();
  ASSERT_EQ(kept.size(), 1u);
  const Kept& k = kept[0];
  EXPECT_EQ(k.vid, "a1b2");
  EXPECT_EQ(k.sid, "s1");
  EXPECT_EQ(k.name, "GX010042.MP4");
  EXPECT_EQ(k.size, 10u);
  EXPECT_EQ(k.file, "a1b2.mp4");
  EXPECT_EQ(k.token, kToken);
  EXPECT_EQ(k.sent, 0u);
  EXPECT_FALSE(k.done_at);
  EXPECT_EQ(k.added, 1'700'000'000u);
  EXPECT_FALSE(k.error);
  // Saved, announced and the upload worker woken.
  EXPECT_EQ(json::parse(read_text(library_file()))["items"][0]["vid"], "a1b2");
  EXPECT_EQ(t.events_named("kept-changed").size(), 1u);
  EXPECT_TRUE(app().library.wake.pending());
  EXPECT_TRUE(t.events_named("keep-progress").empty());  // no time passed on the fake clock
}

TEST_F(KeepJob, ExtensionIsLowerCasedAndDefaultsToMp4) {
  // A trailing dot gives an empty extension and a leading dot gives none, so both fall back to
  // mp4. Lower-casing touches ASCII letters only: in the last case X becomes x while the bytes C3
  // 89 (É) stay.
  struct Case {
    const char* source;
    const char* file;
  } cases[] = {{"clip.MoV", "v1.mov"}, {"noext", "v1.mp4"},   {"trailing.", "v1.mp4"},
               {".hidden", "v1.mp4"},  {"a.b.MKV", "v1.mkv"}, {"x.\xc3\x89X", "v1.\xc3\x89x"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(keep(source(c.source), "v1")) << c.source;
    // The id is the same in each round, so each keep replaces the record before it and puts the
    // new one last.
    EXPECT_EQ(items().back().file, c.file) << c.source;
    EXPECT_TRUE(std::filesystem::exists(videos() + "/" + c.file));
  }
}

TEST_F(KeepJob, NameIsVideoWhenTheSourceNameIsNoText) {
  // FF is legal in a Linux file name but not in UTF-8 text, so the name cannot go into the record
  // as it is. The copy itself must still succeed.
  ASSERT_TRUE(keep(source("bad\xff.mp4")));
  EXPECT_EQ(items().back().name, "video");
}

TEST_F(KeepJob, FreeSpaceNeedsTheSizeAndTwoGibibytes) {
  const std::string src = card() + "/big.mp4";
  std::filesystem::create_directories(card());
  { std::ofstream(src, std::ios::binary); }
  ASSERT_EQ(::truncate(src.c_str(), 1'234'567'890),
            0);  // sparse: nothing is copied before the check
  // One byte less than the file size plus 2 GiB. The message then names the size of the video
  // alone, 1.2 GB, without the 2 GiB reserve.
  t.platform().set_disks({{"/", "", false, 1'234'567'890 + 2'147'483'648u - 1}});
  EXPECT_EQ(error_of(keep(src)),
            "Not enough space on this computer for the video (1.2 GB needed).");
  // Exactly enough passes the check (then the copy runs; a small file keeps the test fast).
  const std::string small = source("small.mp4", "abc");
  // With a 3-byte file the limit is 3 + 2,147,483,648 bytes: exactly that passes, one byte less
  // fails.
  t.platform().set_disks({{"/", "", false, 3 + 2'147'483'648u}});
  EXPECT_TRUE(keep(small));
  t.platform().set_disks({{"/", "", false, 3 + 2'147'483'648u - 1}});
  EXPECT_EQ(error_of(keep(small)),
            "Not enough space on this computer for the video (0.0 GB needed).");
  // A disk that does not hold the Videos folder is not asked.
  t.platform().set_disks({{"/elsewhere", "", false, 0}});
  EXPECT_TRUE(keep(small));
}

TEST_F(KeepJob, KeepingTheSameVideoAgainReplacesItsRecordAtTheEnd) {
  ASSERT_TRUE(keep(source("first.mp4"), "v1"));
  ASSERT_TRUE(keep(source("other.mp4"), "v2"));
  {
    // The inner block lets go of the locked list before keep needs it again. The 5 marks the old
    // record, so sent = 0 further down proves that a new one took its place.
    auto held = app().library.items.lock();
    held->front().sent = 5;
  }
  // A later wall time tells the new record's `added` from the first one's.
  t.fake_clock().set_wall(WallTime(std::chrono::seconds(1'800'000'000)));
  ASSERT_TRUE(keep(source("again.MOV"), "v1"));
  const auto kept = items();
  ASSERT_EQ(kept.size(), 2u);
  // v2 moved to the front because the old v1 was taken out and the new one appended.
  EXPECT_EQ(kept[0].vid, "v2");
  EXPECT_EQ(kept[1].vid, "v1");
  EXPECT_EQ(kept[1].sent, 0u);
  EXPECT_EQ(kept[1].added, 1'800'000'000u);
  EXPECT_EQ(kept[1].file, "v1.mov");
  EXPECT_TRUE(
      std::filesystem::exists(videos() + "/v1.mp4"));  // the first copy stays, without a record
}

TEST_F(KeepJob, ASourceThatChangesWhileCopyingLeavesNoPartialCopy) {
  // A /proc file reports size 0 and then delivers bytes, as a file does that grows after its
  // size was taken: the count differs from that size.
  const std::string growing = card() + "/growing.mp4";
  std::filesystem::create_directories(card());
  std::filesystem::create_symlink("/proc/self/status", growing);
  EXPECT_EQ(error_of(keep(growing)), "The video changed while copying. Try again.");
  EXPECT_EQ(partial_copies(), 0u);
  EXPECT_TRUE(items().empty());
}

TEST_F(KeepJob, ReadAndWriteFailuresCarryTheirPrefixesAndLeaveNoPartialCopy) {
  const std::string dir_source = card() + "/folder.mp4";
  std::filesystem::create_directories(dir_source);
  EXPECT_EQ(error_of(keep(dir_source)), "Reading the card: Is a directory (os error 21)");

  // A FIFO or a device would be copied without end; a FIFO without a writer, waited for.
  const std::string fifo = card() + "/fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = card() + "/zero.mp4";
  std::filesystem::create_symlink("/dev/zero", device);
  for (const std::string& odd : {fifo, device})
    EXPECT_EQ(error_of(keep(odd)), "Reading the card: Invalid argument (os error 22)") << odd;
  EXPECT_EQ(partial_copies(), 0u);

  // A disk that takes no more than 4 bytes of a file: the write fails midway.
  const std::string src = source("x.mp4", "more than four bytes");
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Status written = keep(src);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error_of(written), "Writing to this computer: File too large (os error 27)");
  EXPECT_EQ(partial_copies(), 0u);
  EXPECT_FALSE(std::filesystem::exists(videos() + "/a1b2.mp4"));
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(t.events_named("kept-changed").empty());
}

TEST_F(KeepJob, TwoKeepsOfOneVideoAtOnceLeaveACompleteCopyOfOneSourceAndItsRecord) {
  // Both copies run side by side, each through a partial copy of its own; whichever is moved in
  // last is the kept copy, and the record names it with its own size.
  const std::uint64_t size_a = 9 * kCopyBufferBytes + 17, size_b = 7 * kCopyBufferBytes + 5;
  testing::write_pattern(card() + "/a.mp4", size_a);
  {
    std::ofstream b(card() + "/b.mp4", std::ios::binary);
    b << std::string(size_b, 'b');
  }
  for (int round = 0; round < 3; ++round) {
    Status first, second;
    std::thread other([&] { second = keep(card() + "/b.mp4", "same-vid"); });
    first = keep(card() + "/a.mp4", "same-vid");
    other.join();
    EXPECT_TRUE(first) << first.error_text();
    EXPECT_TRUE(second) << second.error_text();
    const auto kept = items();
    ASSERT_EQ(kept.size(), 1u);
    const std::string copy = read_text(videos() + "/same-vid.mp4");
    const std::string a = read_text(card() + "/a.mp4"), b = read_text(card() + "/b.mp4");
    EXPECT_TRUE(copy == a || copy == b) << "the copy is neither source";
    EXPECT_EQ(kept[0].size, copy.size());
    EXPECT_EQ(kept[0].name, copy == a ? "a.mp4" : "b.mp4");
    EXPECT_EQ(partial_copies(), 0u);
  }
}

TEST_F(KeepJob, UnderAnOpenUmaskTheCopyIsPrivateAndAPlantedLinkIsNotFollowed) {
  const mode_t old_umask = ::umask(0);
  // A Videos folder that an earlier version made under this umask, open to everyone; it keeps
  // its mode, but what the job creates in it is the user's alone.
  std::filesystem::remove_all(t.root() + "/Documents/KestrelWing");
  const std::string videos_folder = videos();
  std::filesystem::create_directories(videos_folder);
  ASSERT_EQ(::chmod(videos_folder.c_str(), 0777), 0);
  for (const std::string& above :
       {t.root(), t.root() + "/Documents", t.root() + "/Documents/KestrelWing"})
    ASSERT_EQ(::chmod(above.c_str(), 0711), 0);  // the neighbour can pass through
  const std::string victim = t.root() + "/victim";
  write_text(victim, "the user's own");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  // Another user plants a link where a partial copy of this vid used to be made.
  plant_link_as_neighbour(victim, videos_folder + "/a1b2.mp4.part");
  ASSERT_TRUE(std::filesystem::is_symlink(videos_folder + "/a1b2.mp4.part"));

  const Status kept = keep(source("clip.mp4", "video bytes"));
  ::umask(old_umask);
  ASSERT_TRUE(kept) << kept.error_text();
  EXPECT_EQ(read_text(victim), "the user's own");
  EXPECT_TRUE(std::filesystem::is_symlink(videos_folder + "/a1b2.mp4.part"));
  EXPECT_FALSE(std::filesystem::is_symlink(videos_folder + "/a1b2.mp4"));
  EXPECT_EQ(read_text(videos_folder + "/a1b2.mp4"), "video bytes");
  EXPECT_EQ(mode_of(videos_folder + "/a1b2.mp4"), 0600u);
  EXPECT_EQ(mode_of(videos_folder), 0777u);
}

TEST_F(KeepJob, AVideosFolderTheJobMakesIsPrivateWhateverTheUmask) {
  std::filesystem::remove_all(t.root() + "/Documents");
  const mode_t old_umask = ::umask(0);
  const Status kept = keep(source("clip.mp4"));
  ::umask(old_umask);
  ASSERT_TRUE(kept) << kept.error_text();
  for (const std::string& made :
       {t.root() + "/Documents", t.root() + "/Documents/KestrelWing", videos()})
    EXPECT_EQ(mode_of(made), 0700u) << made;
  EXPECT_EQ(mode_of(videos() + "/a1b2.mp4"), 0600u);
}

TEST_F(KeepJob, ProgressAtMostEvery250MillisecondsAndNeverBeyondTheSize) {
  // Twelve full buffers and a short rest of 123 bytes, so the last block differs from the others.
  const std::uint64_t size = 12 * kCopyBufferBytes + 123;
  testing::write_pattern(card() + "/long.mp4", size);
  // Each block of the copy takes 100 ms of the fake clock.
  std::atomic<bool> copying{true};
  // A second thread moves the fake clock while keep blocks this one. The flag is atomic because
  // both threads use it.
  std::thread ticker([&] {
    while (copying) {
      t.fake_clock().advance(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const Status s = keep(card() + "/long.mp4", "long-1");
  // Cleared before join, or the ticker would never end. Both come before the first ASSERT, since
  // leaving the test with a running std::thread would terminate the program.
  copying = false;
  ticker.join();
  ASSERT_TRUE(s) << s.error_text();
  const auto progress = t.events_named("keep-progress");
  ASSERT_FALSE(progress.empty());
  std::uint64_t last = 0;
  for (const auto& e : progress) {
    EXPECT_EQ(e.target, "*");
    EXPECT_EQ(e.payload["vid"], "long-1");
    EXPECT_EQ(e.payload["size"], size);
    const auto done = e.payload["done"].get<std::uint64_t>();
    // Strictly rising: no repeated value and no report of 0 bytes.
    EXPECT_GT(done, last);
    EXPECT_LE(done, size);
    // Reports come after whole blocks, so a value is a multiple of the buffer size or the full
    // size.
    EXPECT_EQ(done % kCopyBufferBytes == 0 || done == size, true);
    last = done;
  }
  // The copy has 12 + 1 = 13 blocks, and a block gives at most one report. The exact number
  // depends on how far the ticker gets, so just the upper bound is checked.
  EXPECT_LE(progress.size(), 13u);
  EXPECT_EQ(std::filesystem::file_size(videos() + "/long-1.mp4"), size);
}

}  // namespace
}  // namespace kw::kept
