/*
 * Checks that the first claim on an identifier becomes the primary and that a later one becomes a
 * secondary, handing its arguments and folder to the primary. All claims run in this one process
 * and meet through lock and socket files in a folder made afresh for each test. A hand-over comes
 * back through a Loop: post() runs the work at once, and handler() fulfils the promise on which
 * the test waits.
 */
#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kw::linux_platform {
namespace {

using platform::InstanceRole;

struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kw-single-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// A loop stand-in that records how many times a hand-over was carried to it.
struct Loop {
  // A promise can be fulfilled only once, so each Loop can take a single hand-over; a second would
  // throw. The callbacks capture this, so the Loop must outlive any call to them.
  std::promise<HandOver> got;
  int posts = 0;
  PostToLoop post() {
    return [this](std::function<void()> fn) {
      ++posts;
      fn();
    };
  }
  SecondStartHandler handler() {
    return [this](std::vector<std::string> args, std::string cwd) {
      got.set_value({std::move(args), std::move(cwd)});
    };
  }
};

TEST_F(SingleInstanceTest, SecondStartHandsOverArgumentsAndFolderAsOneCall) {
  Loop loop;
  auto first = claim_single_instance_in(dir_, "app.example.desktop", {"/bin/kw"}, "/", loop.post(),
                                        loop.handler());
  ASSERT_EQ(first, InstanceRole::kPrimary);

  Loop unused;
  // A null byte, a byte that is not valid UTF-8 and an empty last argument must all arrive
  // unchanged, which rules out splitting the message at null bytes.
  std::vector<std::string> args{"/bin/kw", "--hidden", std::string("b\0y\xff", 4), ""};
  auto second = claim_single_instance_in(dir_, "app.example.desktop", args, "/home/u/work dir",
                                         unused.post(), unused.handler());
  EXPECT_EQ(second, InstanceRole::kSecondary);

  auto f = loop.got.get_future();
  // The hand-over may be handled after the second claim has returned, hence the wait. ASSERT keeps
  // get() from blocking forever if nothing arrives.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  HandOver h = f.get();
  EXPECT_EQ(h.args, args);
  EXPECT_EQ(h.cwd, "/home/u/work dir");
  // The count is raised before the handler fulfils the promise, so it is settled once get() has
  // returned.
  EXPECT_EQ(loop.posts, 1);
  EXPECT_EQ(unused.posts, 0);
}

TEST_F(SingleInstanceTest, OtherIdentifiersAreOtherInstances) {
  Loop a, b;
  EXPECT_EQ(claim_single_instance_in(dir_, "one.example.desktop", {}, "/", a.post(), a.handler()),
            InstanceRole::kPrimary);
  EXPECT_EQ(claim_single_instance_in(dir_, "two.example.desktop", {}, "/", b.post(), b.handler()),
            InstanceRole::kPrimary);
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedInstanceIsTakenOver) {
  // A crashed instance leaves its socket file behind but no lock.
  std::string sock = dir_ + "/app.example.desktop.sock";
  // An ordinary file is enough to occupy the socket's name.
  int fd = ::open(sock.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  Loop loop;
  EXPECT_EQ(
      claim_single_instance_in(dir_, "app.example.desktop", {}, "/", loop.post(), loop.handler()),
      InstanceRole::kPrimary);
  // This second claim proves that the first one really listens at the reclaimed path, beyond
  // merely reporting itself primary.
  Loop later;
  EXPECT_EQ(claim_single_instance_in(dir_, "app.example.desktop", {"x"}, "/", later.post(),
                                     later.handler()),
            InstanceRole::kSecondary);
  EXPECT_EQ(loop.got.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(SingleInstanceTest, InstanceThatCannotBeReachedEndsTheSecondStartAfterAboutOneSecond) {
  // The lock is held, but nobody listens: the search gives up after 40 attempts.
  std::string lock = dir_ + "/app.example.desktop.lock";
  int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so this one conflicts with the claim's own
  // open of the file even within one process, and stands in for another running instance.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Loop loop;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(
      claim_single_instance_in(dir_, "app.example.desktop", {}, "/", loop.post(), loop.handler()),
      InstanceRole::kSecondary);
  auto took = std::chrono::steady_clock::now() - t0;
  // Only a lower bound is checked, a little under the expected second, so a slow machine cannot
  // fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_EQ(loop.posts, 0);
  ::close(fd);
}

}  // namespace
}  // namespace kw::linux_platform
