#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "core/private_dirs.h"
#include "platform/linux/file_io.h"
#include "platform/linux/known_folders.h"

namespace kw::linux_platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSearchAttempts = 40;
constexpr auto kSearchPause = std::chrono::milliseconds(25);
constexpr int kHandOverTimeoutMs = 10'000;
// Later starts served at once; more wait in the socket's queue until one is done.
constexpr std::size_t kMaxClients = 16;
constexpr std::uint8_t kAccepted = 1;

// What a later start sends: a frame of four length bytes and a body. Earlier versions sent the
// working folder and the arguments in the body; an empty folder and no arguments is the same
// frame with nothing in it, so either version of the running instance takes it. Only the first
// four bytes are waited for: the rest of a frame, however long, is never read.
constexpr char kHello[8] = {4, 0, 0, 0, 0, 0, 0, 0};
constexpr std::size_t kHeadSize = 4;

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The `>=` keeps room for the terminating NUL, which the copy below includes.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

struct Client {
  int fd = -1;
  Clock::time_point deadline;
  std::size_t got = 0;  // bytes of the frame's head received
};

class Listener {
 public:
  Listener(int fd, PostToLoop post_to_loop, SecondStartHandler on_second)
      : fd_(fd), post_to_loop_(std::move(post_to_loop)), on_second_(std::move(on_second)) {}

  // Serves later starts for the rest of the process. Nothing here throws: a failure drops the
  // one connection it concerns.
  void run() noexcept {
    for (;;) {
      std::array<pollfd, kMaxClients + 1> fds{};
      std::size_t n = 0;
      const bool room = open_clients() < kMaxClients;
      if (room) fds[n++] = {fd_, POLLIN, 0};
      for (const auto& c : clients_)
        if (c.fd >= 0) fds[n++] = {c.fd, POLLIN, 0};
      const int ready = ::poll(fds.data(), n, wait_ms());
      if (ready < 0 && errno != EINTR) return;
      for (std::size_t i = 0; i < n && ready > 0; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == fd_ && room) {
          if (!accept_one()) return;
        } else if (Client* c = find(fds[i].fd)) {
          read_from(*c);
        }
      }
      drop_expired();
    }
  }

 private:
  std::size_t open_clients() const {
    return static_cast<std::size_t>(
        std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.fd >= 0; }));
  }

  Client* find(int fd) {
    for (auto& c : clients_)
      if (c.fd == fd) return &c;
    return nullptr;
  }

  // Until the nearest deadline; no time limit while nobody is connected.
  int wait_ms() const {
    std::optional<Clock::time_point> next;
    for (const auto& c : clients_)
      if (c.fd >= 0 && (!next || c.deadline < *next)) next = c.deadline;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, kInstanceClientDeadlineMs));
  }

  // False when the socket can no longer accept at all.
  bool accept_one() {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(kSearchPause);
        return true;
      }
      return errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK ||
             errno == EPROTO;
    }
    // Only a process of this same user is listened to.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      return true;
    }
    for (auto& c : clients_)
      if (c.fd < 0) {
        c = Client{fd, Clock::now() + std::chrono::milliseconds(kInstanceClientDeadlineMs), 0};
        return true;
      }
    ::close(fd);  // not reached: the socket is only watched while there is room
    return true;
  }

  void read_from(Client& c) {
    char buf[kHeadSize];
    const ssize_t r = ::recv(c.fd, buf, kHeadSize - c.got, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
      drop(c);
      return;
    }
    c.got += static_cast<std::size_t>(r);
    if (c.got < kHeadSize) return;
    try {
      post_to_loop_(on_second_);
    } catch (...) {
      // Out of memory for one posted call: this start is dropped, the next ones are served.
      drop(c);
      return;
    }
    const char ack = static_cast<char>(kAccepted);
    (void)::send(c.fd, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
  }

  void drop_expired() {
    const auto now = Clock::now();
    for (auto& c : clients_)
      if (c.fd >= 0 && c.deadline <= now) drop(c);
  }

  static void drop(Client& c) {
    ::close(c.fd);
    c = Client{};
  }

  int fd_;
  PostToLoop post_to_loop_;
  SecondStartHandler on_second_;
  std::array<Client, kMaxClients> clients_{};
};

// The running instance: listen for later starts for the rest of the process. The lock stays held
// (its descriptor is never closed), so a stale socket left by a crashed instance is replaced.
void become_primary(const std::string& socket_path, PostToLoop post_to_loop,
                    SecondStartHandler on_second) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  ::unlink(socket_path.c_str());
  mode_t old = ::umask(0077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, static_cast<int>(kMaxClients)) != 0) {
    ::close(fd);
    return;
  }
  try {
    auto listener = std::make_shared<Listener>(fd, std::move(post_to_loop), std::move(on_second));
    std::thread([listener] { listener->run(); }).detach();
  } catch (...) {
    // No thread to listen with: this instance runs on, and later starts find nobody and end.
    ::close(fd);
    ::unlink(socket_path.c_str());
  }
}

// A later start: tell the running instance and wait for it to take the news. False when nobody
// listens on the socket.
bool hand_over(const std::string& socket_path) {
  sockaddr_un addr;
  if (!fill_address(socket_path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return false;
  }
  if (send_all(fd, kHello, sizeof kHello)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kHandOverTimeoutMs) > 0) {
      char ack = 0;
      (void)::recv(fd, &ack, 1, 0);
    }
  }
  ::close(fd);
  return true;
}

// A private folder `dir`, created (with its parents) when missing; empty when it is not private.
std::string private_folder_at(const std::string& dir) {
  (void)create_private_dirs(dir);
  return is_private_folder(dir) ? dir : std::string();
}

}  // namespace

bool is_private_folder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::string instance_runtime_dir(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && is_private_folder(xdg)) return xdg;
  // Below the user's own folders only: a fixed name in a shared folder such as /tmp could be
  // taken first by another user, and the guard would then be off.
  for (const auto& base : {cache_home(), config_home()}) {
    if (!base) continue;
    std::string dir = private_folder_at(*base + "/" + identifier + "/instance");
    if (!dir.empty()) return dir;
  }
  return {};
}

platform::InstanceRole claim_single_instance_in(const std::string& runtime_dir,
                                                const std::string& identifier,
                                                PostToLoop post_to_loop,
                                                SecondStartHandler on_second) {
  const std::string base = runtime_dir + "/" + identifier;
  int lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without a lock file there is no way to find another instance; run rather than refuse.
  if (lock < 0) return platform::InstanceRole::kPrimary;
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    become_primary(base + ".sock", std::move(post_to_loop), std::move(on_second));
    return platform::InstanceRole::kPrimary;
  }
  ::close(lock);
  for (int i = 0; i < kSearchAttempts; ++i) {
    if (hand_over(base + ".sock")) break;
    std::this_thread::sleep_for(kSearchPause);
  }
  return platform::InstanceRole::kSecondary;
}

platform::InstanceRole claim_single_instance(const std::string& identifier, PostToLoop post_to_loop,
                                             SecondStartHandler on_second) {
  std::string dir = instance_runtime_dir(identifier);
  // No private folder of the user's own at all (no home): there is nowhere to meet another
  // instance safely, and refusing would keep the program from starting ever.
  if (dir.empty()) return platform::InstanceRole::kPrimary;
  return claim_single_instance_in(dir, identifier, std::move(post_to_loop), std::move(on_second));
}

}  // namespace kw::linux_platform
