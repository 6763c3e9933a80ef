// Runs part of a test as an ordinary user. CI runs as root, and root passes every permission
// check, so a test of what an unreadable folder or a read-only file does would prove nothing there.
//
//   kw::testing::run_unprivileged([] { ... EXPECT_...; });
//
// Not root: the body runs here. Root: it runs in a forked child that first switches to uid and gid
// 65534; the child's failures are printed by the child and fail the calling test. Create what the
// body needs inside the body (so the ordinary user owns it), and fork only while the test program
// runs no other thread of its own: the child has just the one thread.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace kw::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

inline void run_unprivileged(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    int code = 3;
    if (::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 &&
        ::setuid(kUnprivilegedId) == 0) {
      const bool failed_before = ::testing::Test::HasFailure();
      try {
        body();
      } catch (...) {
        // Never back into the test program: the child would go on with the parent's work.
        ADD_FAILURE() << "the unprivileged part ended by an exception";
      }
      code = !failed_before && ::testing::Test::HasFailure() ? 1 : 0;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged child ended by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 3) << "the child could not switch to uid " << kUnprivilegedId;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged part failed (its messages are above)";
}

}  // namespace kw::testing
