/*
 * Checks the guard that lets one instance run per identifier: the first claim on a folder becomes
 * primary, and a later one becomes secondary and is reported to the primary as a start. Loop
 * stands in for the primary's event loop and counts what arrives from the serving side, which
 * works apart from the test's own thread. Raw sockets and a lock taken by hand play peers that
 * stall, speak the older format, or hold the lock without listening. The folder tests then change
 * the XDG variables to see which folder is chosen when candidates are missing or not private.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/unprivileged.h"

namespace kw::linux_platform {
namespace {

using platform::InstanceRole;
using namespace std::chrono_literals;

// The socket and lock files are both named after this, with ".sock" and ".lock" added.
constexpr const char* kId = "app.example.desktop";

// Every test has a folder of its own. The tests never give up a claim, so in a shared folder the
// primary of one test would turn the next test's first claim into a secondary.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/kw-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string socket_path() const { return dir_ + "/" + kId + ".sock"; }

  // A connection to the running instance that sends `bytes` and then nothing more.
  int connect_raw(const std::string& bytes = {}) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit into sun_path, which has 108 bytes on Linux; here it is 46 characters
    // long.
    std::strcpy(addr.sun_path, socket_path().c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // Without MSG_NOSIGNAL, sending to a connection the instance has closed would raise SIGPIPE
      // and end the test program. A send may also take only part of the bytes, hence the loop.
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the instance may stop reading once it has what it needs
      sent += static_cast<std::size_t>(n);
    }
    // The caller owns the descriptor and closes it.
    return fd;
  }

  std::string dir_;
};

// A loop stand-in that counts the starts carried to it.
struct Loop {
  // The counters are atomic because the instance raises them while the test thread reads them.
  std::atomic<int> posts{0};
  std::atomic<int> starts{0};
  // Runs the function at once on the calling thread, so for each start posts goes up before
  // starts. The callable points back to this Loop, which must live as long as the instance may use
  // it.
  PostToLoop post() {
    return [this](std::function<void()> fn) {
      ++posts;
      fn();
    };
  }
  SecondStartHandler handler() {
    return [this] { ++starts; };
  }
  // Returns true as soon as at least n starts have come in, so it does not notice extra ones;
  // tests that need an exact number compare the counter afterwards.
  bool wait_starts(int n, std::chrono::seconds limit = 10s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (starts < n)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(5ms);
    return true;
  }
};

// Whether the instance has closed `fd`, looked at once (false: still open, nothing to read).
std::optional<bool> closed_now(int fd) {
  char c;
  // Zero means the other side closed in an orderly way; ECONNRESET means it closed with data still
  // unread. A waiting byte is consumed by this look, so do not call it where the answer is needed
  // later.
  const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno == ECONNRESET)) return true;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  return std::nullopt;  // it answered something
}

bool closed_within(int fd, std::chrono::seconds limit) {
  pollfd p{fd, POLLIN, 0};
  // poll also wakes up for data, so the second look tells a close from an answer: an empty
  // optional does not equal true, and an answered connection counts as not closed.
  return ::poll(&p, 1, static_cast<int>(limit.count() * 1000)) > 0 && closed_now(fd) == true;
}

// The frame an earlier version sent: length, then the working folder and each argument, each
// with its own length.
std::string old_frame(const std::vector<std::string>& parts) {
  // Lowest byte first: 258 becomes the bytes 2, 1, 0, 0.
  auto u32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string body;
  for (const auto& p : parts) body += u32(static_cast<std::uint32_t>(p.size())) + p;
  // The length covers the body but not itself: for the single part "/" the body is 4 + 1 = 5 bytes
  // and the frame 9.
  return u32(static_cast<std::uint32_t>(body.size())) + body;
}

TEST_F(SingleInstanceTest, SecondStartIsOneCallOfTheRunningInstance) {
  Loop loop;
  ASSERT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kPrimary);
  Loop unused;
  EXPECT_EQ(claim_single_instance_in(dir_, kId, unused.post(), unused.handler()),
            InstanceRole::kSecondary);
  ASSERT_TRUE(loop.wait_starts(1));
  EXPECT_EQ(loop.posts, 1);
  // The second claim must not run anything on its own loop; the start belongs to the first
  // instance alone.
  EXPECT_EQ(unused.posts, 0);
}

TEST_F(SingleInstanceTest, AnEarlierVersionsHandOverCountsWhateverItsLength) {
  Loop loop;
  ASSERT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kPrimary);
  // Nine arguments of 120 KiB (over 1 MiB in all), a small one, and a head that announces
  // more than is ever sent: each is a start, and each is answered.
  std::vector<std::string> large(10, std::string(120 * 1024, 'a'));
  large[0] = "/home/u";
  const std::vector<std::string> frames = {
      old_frame(large),
      old_frame({"/", "/usr/bin/kw", "--hidden"}),
      std::string("\xff\xff\xff\x7f", 4),
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    int fd = connect_raw(frames[i]);
    // Starts add up over the frames, so the frame at index i brings the count to i + 1.
    ASSERT_TRUE(loop.wait_starts(static_cast<int>(i) + 1));
    pollfd p{fd, POLLIN, 0};
    // Waiting here with a limit turns a missing answer into a failure instead of a recv that
    // blocks for good.
    ASSERT_GT(::poll(&p, 1, 10'000), 0);
    char ack = 0;
    EXPECT_EQ(::recv(fd, &ack, 1, 0), 1);
    EXPECT_EQ(ack, 1);
    ::close(fd);
  }
}

TEST_F(SingleInstanceTest, StalledClientsAreServedBesideASecondStartAndDroppedAtTheirDeadline) {
  Loop loop;
  ASSERT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kPrimary);
  // Connected, part of a head sent or none, and then nothing.
  std::vector<int> stalled = {connect_raw(), connect_raw(std::string(1, '\x04')),
                              connect_raw(std::string(3, '\0'))};
  Loop unused;
  EXPECT_EQ(claim_single_instance_in(dir_, kId, unused.post(), unused.handler()),
            InstanceRole::kSecondary);
  ASSERT_TRUE(loop.wait_starts(1));
  // The start was not kept waiting behind them: they are all still connected.
  for (int fd : stalled) EXPECT_EQ(closed_now(fd), false);
  for (int fd : stalled) {
    EXPECT_TRUE(closed_within(fd, 10s));
    ::close(fd);
  }
  // These clients never completed the four-byte length, so being dropped does not count as a
  // start; the one counted is the real second claim.
  EXPECT_EQ(loop.starts, 1);
}

TEST_F(SingleInstanceTest, MoreStalledClientsThanAreServedAtOnceOnlyDelayASecondStart) {
  Loop loop;
  ASSERT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kPrimary);
  std::vector<int> stalled;
  for (int i = 0; i < 20; ++i) stalled.push_back(connect_raw());
  // The claim runs on another thread so that the test can put a limit on it. If the limit passes,
  // the future's destructor still waits for the claim to return.
  auto second = std::async(std::launch::async, [&] {
    Loop unused;
    return claim_single_instance_in(dir_, kId, unused.post(), unused.handler());
  });
  // One after another, ten seconds would hardly serve five of them; side by side, the start
  // waits for one deadline.
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.get(), InstanceRole::kSecondary);
  EXPECT_TRUE(loop.wait_starts(1));
  for (int fd : stalled) ::close(fd);
}

TEST_F(SingleInstanceTest, AFailureToPostDropsOnlyThatStart) {
  std::atomic<int> posts{0};
  Loop loop;
  PostToLoop failing_once = [&](std::function<void()> fn) {
    // posts counts attempts, including the one that throws. Of the two claims below the first is
    // lost and the second runs, which gives two posts and one start.
    if (posts++ == 0) throw std::bad_alloc();
    fn();
  };
  ASSERT_EQ(claim_single_instance_in(dir_, kId, failing_once, loop.handler()),
            InstanceRole::kPrimary);
  for (int i = 0; i < 2; ++i) {
    Loop unused;
    // The lost start is not visible to the claim that caused it: it ends as secondary either way.
    EXPECT_EQ(claim_single_instance_in(dir_, kId, unused.post(), unused.handler()),
              InstanceRole::kSecondary);
  }
  ASSERT_TRUE(loop.wait_starts(1));
  EXPECT_EQ(posts, 2);
}

TEST_F(SingleInstanceTest, OtherIdentifiersAreOtherInstances) {
  Loop a, b;
  // Both claims share one folder; only the identifier in the file names keeps them apart.
  EXPECT_EQ(claim_single_instance_in(dir_, "one.example.desktop", a.post(), a.handler()),
            InstanceRole::kPrimary);
  EXPECT_EQ(claim_single_instance_in(dir_, "two.example.desktop", b.post(), b.handler()),
            InstanceRole::kPrimary);
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedInstanceIsTakenOver) {
  // A crashed instance leaves its socket file behind but no lock.
  int fd = ::open(socket_path().c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // What decides is the free lock, not the file. The leftover has to be removed first, since bind
  // fails on a path that already exists.
  Loop loop;
  EXPECT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kPrimary);
  // A further claim shows that the new socket is really being listened on, not just that the role
  // was given.
  Loop later;
  EXPECT_EQ(claim_single_instance_in(dir_, kId, later.post(), later.handler()),
            InstanceRole::kSecondary);
  EXPECT_TRUE(loop.wait_starts(1));
}

TEST_F(SingleInstanceTest, InstanceThatCannotBeReachedEndsTheSecondStartAfterAboutOneSecond) {
  // The lock is held, but nobody listens: the search gives up after 40 attempts.
  std::string lock = dir_ + "/" + kId + ".lock";
  int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so this lock also stands against a claim made in
  // the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Loop loop;
  auto t0 = std::chrono::steady_clock::now();
  // The claim gives up as secondary although nobody took its start; becoming primary would put two
  // instances side by side.
  EXPECT_EQ(claim_single_instance_in(dir_, kId, loop.post(), loop.handler()),
            InstanceRole::kSecondary);
  auto took = std::chrono::steady_clock::now() - t0;
  // Only a lower limit is checked, so a slow machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_EQ(loop.posts, 0);
  ::close(fd);
}

// The guard's folder as the environment gives it, with the environment put back afterwards.
class InstanceFolderTest : public SingleInstanceTest {
 protected:
  void SetUp() override {
    // Has to come first, because the paths set below are built from dir_.
    SingleInstanceTest::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept apart from an empty one, so that TearDown can unset it again.
      // The value is copied because setenv may invalidate the pointer from getenv.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_)
      if (v)
        ::setenv(name.c_str(), v->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    SingleInstanceTest::TearDown();
  }
  // Without a usable runtime folder this one is tried first, and the one below the configuration
  // folder is the fallback.
  std::string cache_folder() const { return dir_ + "/cache/" + kId + "/instance"; }
  std::string config_folder() const { return dir_ + "/config/" + kId + "/instance"; }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstanceFolderTest, WithoutARuntimeFolderItIsAPrivateOneBelowTheUsersCache) {
  EXPECT_EQ(instance_runtime_dir(kId), cache_folder());
  struct stat st {};
  // lstat looks at the entry itself, so a link to a private folder would not pass for one.
  ASSERT_EQ(::lstat(cache_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(config_folder()));

  // A runtime folder is used when it is private, and only then.
  const std::string runtime = dir_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(instance_runtime_dir(kId), runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0);
  // The variable still names the runtime folder, but group and others can now read it. The
  // environment and the mode must be looked at on every call, not remembered from the last one.
  EXPECT_EQ(instance_runtime_dir(kId), cache_folder());
}

TEST_F(InstanceFolderTest, AFolderThatIsNotPrivateOrNotAFolderIsNeverUsed) {
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // Only the parent is made, so each case can put its own kind of entry where the folder belongs.
  std::filesystem::create_directories(dir_ + "/cache/" + kId);
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"open to the group and others", [&] { ::mkdir(cache_folder().c_str(), 0777); }},
      {"a link to a private folder", [&] { ::symlink(elsewhere.c_str(), cache_folder().c_str()); }},
      {"a file", [&] { ::close(::open(cache_folder().c_str(), O_CREAT | O_WRONLY, 0600)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For the link this removes the link itself and leaves its target in place.
    std::filesystem::remove_all(cache_folder());
    c.plant();
    ::chmod(cache_folder().c_str(), 0777);  // umask or not
    EXPECT_EQ(instance_runtime_dir(kId), config_folder());
  }
}

TEST_F(InstanceFolderTest, AFolderOfAnotherUserDoesNotLetASecondInstanceStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user's";
  // Another user gets to make the folder first.
  const std::string parent = dir_ + "/cache/" + kId;
  std::filesystem::create_directories(parent);
  // mkdtemp makes the folder with mode 0700, so the other user could not get through it to the
  // parent, where the folder is to be made.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir_ + "/cache").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(parent.c_str(), 0777), 0);
  const std::string folder = cache_folder();
  kw::testing::run_unprivileged([&] { ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); });
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  // The mode is already 0700, so the owner is the one thing left that can rule this folder out.
  ASSERT_EQ(st.st_uid, kw::testing::kUnprivilegedId);

  EXPECT_FALSE(is_private_folder(folder));
  EXPECT_EQ(instance_runtime_dir(kId), config_folder());
  Loop first;
  // This form picks the folder itself. Both claims must settle on the same fallback, or each would
  // find a free lock and become primary.
  ASSERT_EQ(claim_single_instance(kId, first.post(), first.handler()), InstanceRole::kPrimary);
  Loop second;
  EXPECT_EQ(claim_single_instance(kId, second.post(), second.handler()), InstanceRole::kSecondary);
  EXPECT_TRUE(first.wait_starts(1));
  EXPECT_EQ(second.posts, 0);
}

}  // namespace
}  // namespace kw::linux_platform
