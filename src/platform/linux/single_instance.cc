/*
 * Uses a non-blocking lock on a file to decide whether this process is the running instance, and
 * carries a later start's arguments to that instance over a Unix stream socket. The lock's winner
 * binds the socket and serves connections one after another on a detached thread; a loser encodes
 * its folder and arguments once, then retries until it can connect. Both ends share one wire
 * format, length-prefixed strings answered by a single byte. The lock must be won before the
 * socket path is touched, because the winner unlinks whatever lies there.
 */
#include "platform/linux/single_instance.h"

#include "platform/linux/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace kw::linux_platform {

namespace {

// Retries bridge the moment in which the winner holds the lock but does not listen yet; 40 pauses
// of 25 ms make about one second.
constexpr int kSearchAttempts = 40;
constexpr auto kSearchPause = std::chrono::milliseconds(25);
// Also divided by 1000 for the receive timeout in whole seconds, so keep it at 1000 or more: a
// zero SO_RCVTIMEO means no timeout.
constexpr int kHandOverTimeoutMs = 10'000;
// A hand-over is a handful of arguments; anything larger is not one of ours.
constexpr std::uint32_t kMaxMessage = 1u << 20;
constexpr std::uint8_t kAccepted = 1;

// Low byte first on any host: 300 (0x12c) becomes 2c 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must have four readable bytes at `p`. The cast through unsigned char stops a byte
// such as 0x80 from being sign-extended over the higher ones.
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

// Frame: total length, then strings (length + bytes): the working folder, then each argument.
std::string encode(const std::vector<std::string>& args, const std::string& cwd) {
  // No argument count is sent; the body's length marks the end. Folder "/a" with the one argument
  // "x" gives a body of 4+2+4+1 = 11 bytes and a frame of 15.
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(cwd.size()));
  body += cwd;
  for (const auto& a : args) {
    put_u32(body, static_cast<std::uint32_t>(a.size()));
    body += a;
  }
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

// Takes the body without the frame's own length. A string cut short spoils the whole message,
// while a zero length is a valid empty argument.
std::optional<std::vector<std::string>> decode(const std::string& body) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.size() - at < 4) return std::nullopt;
    std::uint32_t n = get_u32(body.data() + at);
    at += 4;
    // Compared with what is left, not by adding `n` to `at`, so a huge length cannot wrap the sum.
    if (n > body.size() - at) return std::nullopt;
    parts.emplace_back(body.substr(at, n));
    at += n;
  }
  // serve_connection takes the front element as the working folder, so a result holds at least one
  // string.
  if (parts.empty()) return std::nullopt;
  return parts;
}

// A stream may deliver a frame in pieces, hence the loop. A closed peer (0) and an expired receive
// timeout (-1) both end it with false.
bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The `>=` keeps room for the terminating NUL, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One later start: only a process of this same user is listened to.
void serve_connection(int fd, const PostToLoop& post_to_loop, const SecondStartHandler& on_second) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) return;
  // Connections are served one at a time, so a peer that sent nothing would otherwise hold up
  // every later start for good.
  timeval tv{kHandOverTimeoutMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char head[4];
  if (!read_exact(fd, head, 4)) return;
  std::uint32_t n = get_u32(head);
  // Checked before the buffer is allocated, since the length comes from the other side.
  if (n > kMaxMessage) return;
  std::string body(n, '\0');
  if (!read_exact(fd, body.data(), n)) return;
  auto parts = decode(body);
  if (!parts) return;
  std::string cwd = std::move(parts->front());
  std::vector<std::string> args(std::make_move_iterator(parts->begin() + 1),
                                std::make_move_iterator(parts->end()));
  // `on_second` is copied because later connections need it too; the strings are moved out, so the
  // posted task is good for one call.
  post_to_loop([on_second, args = std::move(args), cwd = std::move(cwd)]() mutable {
    on_second(std::move(args), std::move(cwd));
  });
  // Sent once the call is posted, not once it has run, so the later start need not wait for the
  // event loop.
  char ack = static_cast<char>(kAccepted);
  send_all(fd, &ack, 1);
}

void listen_forever(int listener, PostToLoop post_to_loop, SecondStartHandler on_second) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        // With no descriptor free the connection stays pending and accept4 would fail again at
        // once; the pause prevents a busy loop.
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(kSearchPause);
        continue;
      }
      return;
    }
    serve_connection(fd, post_to_loop, on_second);
    ::close(fd);
  }
}

// The running instance: listen for later starts for the rest of the process. The lock stays held
// (its descriptor is never closed), so a stale socket left by a crashed instance is replaced.
void become_primary(const std::string& socket_path, PostToLoop post_to_loop,
                    SecondStartHandler on_second) {
  sockaddr_un addr;
  // A failure here or below is silent: the process stays the primary one, only without receiving
  // hand-overs.
  if (!fill_address(socket_path, addr)) return;
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  ::unlink(socket_path.c_str());
  // bind creates the socket file with the umask applied, so group and others get no access. The
  // umask belongs to the whole process and is therefore restored right away.
  mode_t old = ::umask(0077);
  int bound = ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(listener, 8) != 0) {
    ::close(listener);
    return;
  }
  std::thread(listen_forever, listener, std::move(post_to_loop), std::move(on_second)).detach();
}

// A later start: hand over to the running instance and wait for it to take the hand-over.
bool hand_over(const std::string& socket_path, const std::string& frame) {
  // False means that no connection was made, which the caller retries. Once connected the result
  // is true even without an answer, so one start is not delivered twice.
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  if (send_all(fd, frame.data(), frame.size())) {
    pollfd p{fd, POLLIN, 0};
    // poll also wakes when the other side closes without answering, so a rejected frame does not
    // cost the full timeout.
    if (::poll(&p, 1, kHandOverTimeoutMs) > 0) {
      char ack = 0;
      (void)::recv(fd, &ack, 1, 0);
    }
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string instance_runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  // The result of mkdir is ignored because the folder may exist from an earlier start; the lstat
  // check decides. The chmod after it narrows a folder that already existed with a wider mode.
  std::string dir = "/tmp/kestrelwing-runtime-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Someone else's folder (or a link planted in its place) is not used.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
  ::chmod(dir.c_str(), 0700);
  return dir;
}

platform::InstanceRole claim_single_instance_in(const std::string& runtime_dir,
                                                const std::string& identifier,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd, PostToLoop post_to_loop,
                                                SecondStartHandler on_second) {
  const std::string base = runtime_dir + "/" + identifier;
  // O_CLOEXEC matters: a flock lives as long as any copy of its descriptor, so a program started
  // from here could otherwise keep the lock after this process ends.
  int lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Without a lock file there is no way to find another instance; run rather than refuse.
  if (lock < 0) return platform::InstanceRole::kPrimary;
  // The kernel drops the lock when its holder dies, even by a crash, so a leftover lock file
  // blocks nobody.
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    become_primary(base + ".sock", std::move(post_to_loop), std::move(on_second));
    return platform::InstanceRole::kPrimary;
  }
  ::close(lock);
  const std::string frame = encode(args, cwd);
  for (int i = 0; i < kSearchAttempts; ++i) {
    if (hand_over(base + ".sock", frame)) break;
    std::this_thread::sleep_for(kSearchPause);
  }
  return platform::InstanceRole::kSecondary;
}

platform::InstanceRole claim_single_instance(const std::string& identifier,
                                             const std::vector<std::string>& args,
                                             const std::string& cwd, PostToLoop post_to_loop,
                                             SecondStartHandler on_second) {
  std::string dir = instance_runtime_dir();
  // Without a usable folder there is no guard: the process runs as primary and `on_second` is
  // never called.
  if (dir.empty()) return platform::InstanceRole::kPrimary;
  return claim_single_instance_in(dir, identifier, args, cwd, std::move(post_to_loop),
                                  std::move(on_second));
}

}  // namespace kw::linux_platform
