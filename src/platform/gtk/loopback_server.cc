#include "platform/gtk/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/http_request_head.h"
#include "core/http_status.h"
#include "core/text.h"
#include "platform/gtk/random_token.h"
#include "platform/linux/file_io.h"

namespace kw::gtk_platform {

namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
// The whole head of a request (and the small body skipped after it) must arrive within this
// time from when the server starts waiting for it; bytes that trickle in do not extend it.
constexpr auto kHeadDeadline = std::chrono::seconds(10);
// An answer that the client does not take in within this time ends the connection.
constexpr int kSendSeconds = 30;
// Connections served at once. A <video> holds one or two; past the bound, the connection that
// has waited longest for its request head makes way, and when none is waiting (every one is
// being answered) the newcomer is closed.
constexpr std::size_t kMaxConnections = 32;
// How long a closing connection reads on, after its last answer.
constexpr auto kLingerTime = std::chrono::seconds(1);
// How long a newcomer waits for a connection that was told to make way.
constexpr auto kMakeWayTime = std::chrono::seconds(1);
// A video answer is read from disk by the blocking pool; one that never comes ends the connection.
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_secret(const std::string& a, const std::string& b) {
  // The early return reveals only a length mismatch; the callers cut the target to the prefix's
  // length first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Receives what is there into `buffer` by `deadline`; false when the peer ended, failed or the
// time ran out.
bool receive_by(int fd, std::string& buffer, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

}  // namespace

struct LoopbackServer::Shared {
  std::mutex m;
  Handler handler;
  int listener = -1;
  int port = 0;
  std::string token = random_token(24);
  std::string bytes_token = random_token(24);
  BytesSource bytes;
  std::vector<std::string> readers;

  // The connections being served, each with when it began to wait for a request head (none
  // while a request is being answered). A connection counts against the bound until its thread
  // has closed it, also after it was told to make way, so the bound holds for threads and
  // descriptors alike; its fd stays open while it is listed, so a shutdown never reaches a
  // reused descriptor.
  struct Conn {
    std::optional<Clock::time_point> waiting;
    bool leaving = false;
  };
  std::mutex conns_m;
  std::condition_variable conns_cv;
  std::map<int, Conn> conns;

  Handler current_handler() {
    // Returns a copy, so the handler runs without the lock and a slow one blocks neither other
    // connections nor set_handler().
    std::lock_guard<std::mutex> lock(m);
    return handler;
  }

  void waiting_since(int fd, std::optional<Clock::time_point> since) {
    std::lock_guard<std::mutex> lock(conns_m);
    if (auto it = conns.find(fd); it != conns.end()) it->second.waiting = since;
  }
  // Makes room for one more connection; false when every served one is busy answering.
  bool make_room();
  void finish(int fd) {
    {
      std::lock_guard<std::mutex> lock(conns_m);
      conns.erase(fd);
      ::close(fd);
    }
    conns_cv.notify_all();
  }
  static void accept_loop(const std::shared_ptr<Shared>& self);

  void serve(int fd);
  platform::SchemeResponse answer(const HttpRequestHead& head);
  platform::SchemeResponse answer_bytes(const HttpRequestHead& head, const std::string& ticket);
};

bool LoopbackServer::Shared::make_room() {
  std::unique_lock<std::mutex> lock(conns_m);
  if (conns.size() < kMaxConnections) return true;
  auto oldest = conns.end();
  bool any_leaving = false;
  for (auto it = conns.begin(); it != conns.end(); ++it) {
    any_leaving = any_leaving || it->second.leaving;
    if (!it->second.leaving && it->second.waiting &&
        (oldest == conns.end() || *it->second.waiting < *oldest->second.waiting))
      oldest = it;
  }
  if (oldest != conns.end()) {
    // Wakes its thread, which then ends the connection.
    ::shutdown(oldest->first, SHUT_RDWR);
    oldest->second.leaving = true;
  } else if (!any_leaving) {
    return false;
  }
  // A woken thread ends at once; one that does not within the time leaves the newcomer out.
  return conns_cv.wait_for(lock, kMakeWayTime, [&] { return conns.size() < kMaxConnections; });
}

platform::SchemeResponse LoopbackServer::Shared::answer_bytes(const HttpRequestHead& head,
                                                              const std::string& ticket) {
  if (head.method != "POST" && head.method != "GET") return {405, {{"allow", "GET, POST"}}, {}};
  BytesSource source;
  std::vector<std::string> allowed;
  {
    std::lock_guard<std::mutex> lock(m);
    source = bytes;
    allowed = readers;
  }
  platform::Headers headers{{"cache-control", "no-store"}};
  // Only the pages that may call the program read the answer.
  for (const auto& [name, value] : head.headers)
    if (ascii_lower(name) == "origin")
      for (const auto& o : allowed)
        if (value == o) headers.emplace_back("access-control-allow-origin", value);
  std::optional<platform::Bytes> body = source ? source(ticket) : std::nullopt;
  if (!body) return {404, headers, {}};
  headers.emplace_back("content-type", "application/octet-stream");
  return {200, std::move(headers), std::move(*body)};
}

platform::SchemeResponse LoopbackServer::Shared::answer(const HttpRequestHead& head) {
  const std::string bytes_prefix = "/" + bytes_token + "/";
  if (head.target.size() > bytes_prefix.size() &&
      same_secret(head.target.substr(0, bytes_prefix.size()), bytes_prefix))
    return answer_bytes(head, head.target.substr(bytes_prefix.size()));
  const std::string prefix = "/" + token + "/";
  if (head.target.size() < prefix.size() ||
      !same_secret(head.target.substr(0, prefix.size()), prefix))
    return {404, {}, {}};
  // Any method is answered as the video scheme answers it, that is like a GET.
  Handler h = current_handler();
  if (!h) return {503, {}, {}};

  platform::SchemeRequest req;
  req.method = head.method;
  req.uri = "kwvideo://localhost/" + head.target.substr(prefix.size());
  req.headers = head.headers;
  auto promise = std::make_shared<std::promise<platform::SchemeResponse>>();
  auto future = promise->get_future();
  h(std::move(req), [promise](platform::SchemeResponse r) { promise->set_value(std::move(r)); });
  if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return {500, {}, {}};
  return future.get();
}

void LoopbackServer::Shared::serve(int fd) {
  timeval tv{kSendSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string own_host = "127.0.0.1:" + std::to_string(port);
  std::string buffer;
  for (;;) {
    const auto deadline = Clock::now() + kHeadDeadline;
    waiting_since(fd, Clock::now());
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxRequestHead || !receive_by(fd, buffer, deadline)) return;
    }
    const auto head = parse_http_request_head(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + 4);
    HttpRequestFraming framing{400, 0, false};
    if (head) framing = frame_http_request(*head, own_host, kMaxRequestHead);
    // Nothing here reads a request body; one that is sent is skipped.
    while (buffer.size() < framing.body_length)
      if (!receive_by(fd, buffer, deadline)) return;
    buffer.erase(0, framing.body_length);
    waiting_since(fd, std::nullopt);
    platform::SchemeResponse r =
        framing.refuse ? platform::SchemeResponse{framing.refuse, {}, {}} : answer(*head);

    bool has_length = false;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      std::string(http_reason_phrase(r.status).value_or("Unknown")) + "\r\n";
    for (const auto& [name, value] : r.headers) {
      if (ascii_lower(name) == "content-length") has_length = true;
      out += name + ": " + value + "\r\n";
    }
    if (!has_length) out += "content-length: " + std::to_string(r.body.size()) + "\r\n";
    out += framing.keep_alive ? "\r\n" : "connection: close\r\n\r\n";
    if (!linux_platform::send_all(fd, out.data(), out.size())) return;
    const bool head_only = head && head->method == "HEAD";
    if (!head_only &&
        !linux_platform::send_all(fd, reinterpret_cast<const char*>(r.body.data()), r.body.size()))
      return;
    if (!framing.keep_alive) {
      // What the client still sends is read and dropped for a moment, so that closing with it
      // unread does not reset the connection before the client has read the answer.
      ::shutdown(fd, SHUT_WR);
      const auto until = Clock::now() + kLingerTime;
      std::string drop;
      while (drop.size() < kMaxRequestHead && receive_by(fd, drop, until)) {
      }
      return;
    }
  }
}

void LoopbackServer::Shared::accept_loop(const std::shared_ptr<Shared>& self) {
  for (;;) {
    const int c = ::accept4(self->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    // Nothing may leave this loop by an exception: it would end the process.
    try {
      if (!self->make_room()) {
        ::close(c);
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(self->conns_m);
        self->conns[c] = Conn{Clock::now(), false};
      }
      std::thread([self, c] {
        try {
          self->serve(c);
        } catch (...) {
          // Out of memory while serving: the connection ends, the server goes on.
        }
        self->finish(c);
      }).detach();
    } catch (...) {
      // No thread to be had, or no memory for the table: this connection is not served.
      self->finish(c);
    }
  }
}

LoopbackServer::LoopbackServer() : shared_(std::make_shared<Shared>()) {}

LoopbackServer::~LoopbackServer() {
  // Wakes the blocked accept4, whose error is not one of those retried, so the accept thread ends.
  // Connections already accepted run on.
  if (shared_->listener >= 0) ::shutdown(shared_->listener, SHUT_RDWR);
}

bool LoopbackServer::start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  shared_->listener = fd;
  shared_->port = ntohs(addr.sin_port);
  try {
    std::thread([s = shared_] { Shared::accept_loop(s); }).detach();
  } catch (...) {
    ::close(fd);
    shared_->listener = -1;
    return false;
  }
  return true;
}

void LoopbackServer::set_handler(Handler handler) {
  // Replaces the handler for later requests; one already being answered keeps its copy. Until a
  // handler is set, video requests get 503.
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->handler = std::move(handler);
}

void LoopbackServer::set_bytes_source(BytesSource source, std::vector<std::string> readers) {
  // Source and readers change under one lock, so a request never pairs a new source with an old
  // list.
  std::lock_guard<std::mutex> lock(shared_->m);
  shared_->bytes = std::move(source);
  shared_->readers = std::move(readers);
}

std::string LoopbackServer::bytes_base() const {
  // Ends in a slash, so the ticket is appended directly.
  return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->bytes_token + "/";
}

std::string LoopbackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(shared_->port) + "/" + shared_->token + "/";
}

}  // namespace kw::gtk_platform
