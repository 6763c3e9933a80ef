/*
 * Drives a running LoopbackServer over raw TCP sockets and checks the answers, the order of
 * handler calls and whether each connection stays open. The fixture starts the server, installs a
 * handler that records the method and answers 206 with "hello", and takes port and token out of
 * base_url() for the tests to build requests from. The helpers stack: connect_to opens a socket,
 * read_all gathers bytes for a limited time, read_answer cuts out one reply, and exchange adds a
 * second request to probe the connection. The flood test forks a client while the parent counts
 * its own threads and descriptors.
 */
#include "platform/gtk/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <grp.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/unprivileged.h"

namespace kw::gtk_platform {
namespace {

using Clock = std::chrono::steady_clock;

// Gives a connected descriptor that the caller must close, or -1. A failed connect closes its
// socket first, so repeated failures use up no descriptors.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` until the peer closes or `wait` passes; `closed` says which.
std::string read_all(int fd, bool& closed, std::chrono::milliseconds wait) {
  std::string out;
  const auto until = Clock::now() + wait;
  closed = false;
  for (;;) {
    // Worked out anew each round, so a peer sending single bytes can't stretch the wait past
    // `until`. Returning at 0 or below also keeps a negative timeout, which means wait forever,
    // away from poll.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly end and a negative result an error such as a reset; both count as closed,
    // and bytes gathered earlier are still returned.
    if (n <= 0) {
      closed = true;
      return out;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// For /proc/self/fd the count includes the descriptor the iterator itself holds. It is in every
// such count, so it cancels out when two are compared.
int count_entries(const char* dir) {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

struct Served : ::testing::Test {
  LoopbackServer server;
  int port = 0;
  std::string prefix;  // "/TOKEN/"
  std::string host;
  std::mutex m;
  std::vector<std::string> methods;

  void SetUp() override {
    // A fatal failure here also keeps the test body from running, so no test goes on with port 0
    // and an empty prefix.
    ASSERT_TRUE(server.start());
    server.set_handler([this](platform::SchemeRequest req, platform::SchemeResponder respond) {
      {
        // The inner block ends the lock before respond is called, so the answer is not given with
        // the mutex held.
        std::lock_guard<std::mutex> lock(m);
        methods.push_back(req.method);
      }
      respond({206,
               {{"content-type", "video/mp4"}, {"content-length", "5"}},
               {'h', 'e', 'l', 'l', 'o'}});
    });
    const std::string base = server.base_url();  // http://127.0.0.1:PORT/TOKEN/
    const auto colon = base.find(':', 7), slash = base.find('/', colon);
    port = std::stoi(base.substr(colon + 1, slash - colon - 1));
    prefix = base.substr(slash);
    host = "127.0.0.1:" + std::to_string(port);
  }

  // One answer from `fd`: its head and as much body as its content-length says (none after a
  // HEAD); empty when none came in time.
  static std::string read_answer(int fd, bool head_only) {
    std::string out;
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto at = out.find("content-length: ");
        // 16 is the length of "content-length: ", and stoul stops at the carriage return. With the
        // handler's 5-byte body the answer is complete at end + 4 + 5 bytes.
        const std::size_t length =
            head_only || at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
        if (out.size() >= end + 4 + length) return out;
      }
      bool closed = false;
      // read_all returns only on close or timeout, so short slices let a finished answer on an
      // open connection be noticed after about 50 ms instead of the full 5 seconds.
      const std::string more = read_all(fd, closed, std::chrono::milliseconds(50));
      out += more;
      // Bytes that arrive together with the close go through the completeness check once more; the
      // next round reads nothing and ends the loop.
      if ((closed && more.empty()) || Clock::now() > until) return out;
    }
  }

  // One exchange on a new connection: the request as it is and the answer. `open` says whether
  // the connection then still serves a second request.
  std::string exchange(const std::string& request, bool& open, bool head_only = false) {
    const int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The first answer must be read before the second request goes out, or bytes of both could end
    // up in `reply`.
    std::string reply = read_answer(fd, head_only);
    // The server may have closed by now. MSG_NOSIGNAL makes that a failed send rather than a
    // SIGPIPE that ends the test program, and the empty answer then sets `open` to false. When the
    // connection is open, this request reaches the handler and adds a "GET" to `methods`.
    const std::string again = "GET " + prefix + "x HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    ::send(fd, again.data(), again.size(), MSG_NOSIGNAL);
    open = read_answer(fd, false).rfind("HTTP/1.1 206 ", 0) == 0;
    ::close(fd);
    return reply;
  }
};

TEST_F(Served, AnswersEveryMethodLikeAGetAndFramesRequestsSoundly) {
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    bool body;    // "hello" follows the head
    bool closes;  // the server ends the connection after the answer
  };
  const std::string video = prefix + "clip-1";
  const std::string h = "Host: " + host + "\r\n";
  // A request whose length is malformed, doubled or coded must end the connection, since the start
  // of the next request is then in doubt. The 404 row is well framed, so its connection stays
  // open. The 100000 row sends no body at all: its 413 has to come from the head alone.
  const Case cases[] = {
      {"GET", "GET " + video + " HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 206 ", true, false},
      {"POST with a body", "POST " + video + " HTTP/1.1\r\n" + h + "Content-Length: 3\r\n\r\nabc",
       "HTTP/1.1 206 ", true, false},
      {"PUT", "PUT " + video + " HTTP/1.1\r\n" + h + "Content-Length: 0\r\n\r\n", "HTTP/1.1 206 ",
       true, false},
      {"HEAD", "HEAD " + video + " HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 206 ", false, false},
      {"Connection: close", "GET " + video + " HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n",
       "HTTP/1.1 206 ", true, true},
      {"Connection listing close",
       "GET " + video + " HTTP/1.1\r\n" + h + "Connection: Keep-Alive, Close\r\n\r\n",
       "HTTP/1.1 206 ", true, true},
      {"HTTP/1.0", "GET " + video + " HTTP/1.0\r\n\r\n", "HTTP/1.1 206 ", true, true},
      {"negative length", "GET " + video + " HTTP/1.1\r\n" + h + "Content-Length: -1\r\n\r\n",
       "HTTP/1.1 400 ", false, true},
      {"malformed length", "GET " + video + " HTTP/1.1\r\n" + h + "Content-Length: 1x\r\n\r\n",
       "HTTP/1.1 400 ", false, true},
      {"two lengths",
       "POST " + video + " HTTP/1.1\r\n" + h + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 ", false, true},
      {"coded body",
       "POST " + video + " HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 ", false, true},
      {"body past the bound",
       "POST " + video + " HTTP/1.1\r\n" + h + "Content-Length: 100000\r\n\r\n", "HTTP/1.1 413 ",
       false, true},
      {"another host",
       "GET " + video + " HTTP/1.1\r\nHost: rebound.example:" + std::to_string(port) + "\r\n\r\n",
       "HTTP/1.1 421 ", false, true},
      {"no host", "GET " + video + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 ", false, true},
      {"bad request line", "GET\r\n" + h + "\r\n", "HTTP/1.1 400 ", false, true},
      {"without the token", "GET /0123/clip-1 HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 404 ", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool open = false;
    // rfind at position 0 is a prefix test. A HEAD answer announces 5 bytes that never follow, and
    // waiting for them would use up read_answer's 5 seconds.
    const bool head_only = c.request.rfind("HEAD", 0) == 0;
    const std::string reply = exchange(c.request, open, head_only);
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << reply;
    const auto head_end = reply.find("\r\n\r\n");
    // Fatal, because npos + 4 would wrap round to 3 in the substr below.
    ASSERT_NE(head_end, std::string::npos) << reply;
    EXPECT_EQ(reply.substr(head_end + 4), c.body ? "hello" : "");
    if (head_only) {
      EXPECT_NE(reply.find("content-length: 5"), std::string::npos) << reply;
    }
    EXPECT_EQ(open, !c.closes);
    EXPECT_EQ(reply.find("connection: close") != std::string::npos, c.closes) << reply;
  }
  std::lock_guard<std::mutex> lock(m);
  // Each answered request, and the second request on each connection that stayed open.
  const std::vector<std::string> expected = {"GET",  "GET", "POST", "GET", "PUT", "GET",
                                             "HEAD", "GET", "GET",  "GET", "GET", "GET"};
  EXPECT_EQ(methods, expected);
}

TEST_F(Served, RequestsSentTogetherAreAnsweredInTurn) {
  const std::string one = "GET " + prefix + "a HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  // Closing after the second answer lets read_all return at once instead of waiting out its 5
  // seconds.
  const std::string two = "POST " + prefix + "b HTTP/1.1\r\nHost: " + host +
                          "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nxy";
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ::send(fd, (one + two).data(), one.size() + two.size(), MSG_NOSIGNAL);
  bool closed = false;
  const std::string reply = read_all(fd, closed, std::chrono::seconds(5));
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(reply.find("HTTP/1.1 206 "), 0u);
  // The search starts at 1 to pass over the first status line, so a match is the second answer.
  EXPECT_NE(reply.find("HTTP/1.1 206 ", 1), std::string::npos) << reply;
}

// The head has a deadline of its own: bytes that trickle in do not keep a connection open.
TEST_F(Served, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  const int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const auto start = Clock::now();
  bool closed = false;
  // A byte every half second would keep renewing a timeout that restarts on each read. The
  // 25-second limit makes a server that never closes fail the test instead of hanging it.
  while (!closed && Clock::now() - start < std::chrono::seconds(25)) {
    ::send(fd, "G", 1, MSG_NOSIGNAL);
    read_all(fd, closed, std::chrono::milliseconds(500));
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// Another user of the machine opens a thousand idle connections: the server keeps to its bound
// of threads and descriptors, and still answers a request.
TEST_F(Served, AFloodOfIdleConnectionsFromAnotherUserStaysBounded) {
  // Taken before the pipes and the fork, so the checks below measure growth, including the two
  // pipe ends the parent keeps.
  const int threads_before = count_entries("/proc/self/task");
  const int fds_before = count_entries("/proc/self/fd");
  // `ready` carries the child's verdict once its flood is up; `done` holds the child until the
  // parent closes the write end. The child must close its own copy of that end, or its read would
  // never see the end of the pipe.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent has threads of its own.
    ::close(ready[0]);
    ::close(done[1]);
    // Groups and gid go before uid, because setuid gives up the privilege the other two need.
    // Without root the step is skipped and the child keeps its user.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(testing::kUnprivilegedId) != 0 ||
         ::setuid(testing::kUnprivilegedId) != 0))
      ::_exit(3);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // Leaves 32 descriptors for those already open. A hard limit of 1024 gives 992 connections;
    // below 932 the count can't reach the 900 wanted further down.
    const int want = static_cast<int>(std::min<rlim_t>(1000, lim.rlim_cur - 32));
    int opened = 0;
    for (int i = 0; i < want; ++i) {
      // Left open on purpose until the child exits: each connection holds an unfinished head of
      // one byte.
      const int fd = connect_to(port);
      if (fd < 0) continue;
      ::send(fd, "G", 1, MSG_NOSIGNAL);
      ++opened;
    }
    const char n = opened >= 900 ? 'y' : 'n';
    (void)!::write(ready[1], &n, 1);
    char c;
    (void)!::read(done[0], &c, 1);  // until the parent has looked
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  // While the connections come in, no more descriptors than the bound (32), the newcomer that
  // waits for room and the pipes to the other user; no more threads than the bound and a few
  // that have closed their connection and are on their way out.
  int most_threads = 0, most_fds = 0;
  char flooded = 0;
  for (;;) {
    most_threads = std::max(most_threads, count_entries("/proc/self/task") - threads_before);
    most_fds = std::max(most_fds, count_entries("/proc/self/fd") - fds_before);
    pollfd p{ready[0], POLLIN, 0};
    // Serves as the pause between samples, at most 5 ms, and as the check for the child's verdict.
    if (::poll(&p, 1, 5) == 1) break;
  }
  // If the child exits early, its end of the pipe closes, poll wakes up and this read gives 0, so
  // the test fails here instead of waiting.
  ASSERT_EQ(::read(ready[0], &flooded, 1), 1);
  EXPECT_EQ(flooded, 'y') << "the other user could not open its connections";
  EXPECT_LE(most_threads, 32 + 4);
  EXPECT_LE(most_fds, 32 + 1 + 2);
  // Stricter than the peaks above: the child still holds its sockets, but the waiting newcomer and
  // the ending threads must be gone, hence the retries.
  const auto settled = [&] {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      if (count_entries("/proc/self/task") <= threads_before + 32 &&
          count_entries("/proc/self/fd") <= fds_before + 32 + 2)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(settled());
  bool open = false;
  const std::string reply =
      exchange("GET " + prefix + "clip-1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n", open);
  EXPECT_EQ(reply.rfind("HTTP/1.1 206 ", 0), 0u) << reply;
  EXPECT_TRUE(open);

  ::close(done[1]);
  ::close(ready[0]);
  int status = 0;
  // A signal can interrupt waitpid before the child is reaped, leaving `status` unset.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child exits with 3 if it could not drop its rights, which would leave the flood without
  // its other user.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kw::gtk_platform
