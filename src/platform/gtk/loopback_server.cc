/*
 * Serves HTTP on a loopback port the kernel picks, under two secret path prefixes: one passes
 * requests to a video handler, the other returns bytes looked up by ticket. start() runs a
 * detached accept thread, which gives every connection a detached thread of its own. That thread
 * reads a head, skips the body, gets an answer and writes it, then repeats while the connection is
 * kept. All threads hold the same Shared state by shared_ptr, so it outlives the server object for
 * as long as one still runs. The URLs are usable only after start() has succeeded, since the port
 * is 0 until then.
 */
#include "platform/gtk/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/http_status.h"
#include "platform/gtk/random_token.h"
#include "platform/linux/file_io.h"

namespace kw::gtk_platform {

namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr int kIdleSeconds = 30;
// A video answer is read from disk by the blocking pool; one that never comes ends the connection.
constexpr auto kAnswerTimeout = std::chrono::seconds(60);

// Compares without stopping at the first difference, so timing tells nothing about the token.
bool same_secret(const std::string& a, const std::string& b) {
  // The early return reveals only a length mismatch; the callers cut the target to the prefix's
  // length first.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char can hold for
  // bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  // A text of blanks only has no first match and gives an empty string, so b is not used then.
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

struct RequestHead {
  std::string method, target, version;
  platform::Headers headers;
};

// Expects text that contains a line end, which serve() ensures. On false, out may be partly
// filled.
bool parse_head(const std::string& text, RequestHead& out) {
  std::size_t line_end = text.find("\r\n");
  const std::string first = text.substr(0, line_end);
  // Splits at the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6, so the target is
  // the 2 characters from 4. Spaces inside a target stay in it, and a line with fewer than two
  // spaces is refused.
  std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return false;
  out.method = first.substr(0, s1);
  out.target = first.substr(s1 + 1, s2 - s1 - 1);
  out.version = first.substr(s2 + 1);
  std::size_t at = line_end + 2;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    // Names keep the case they were sent in and duplicates are kept, so lookups have to lower the
    // name and expect repeats.
    out.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return true;
}

}  // namespace

// The mutex guards handler, bytes and readers, which may be replaced while connections run. The
// tokens never change, and listener and port are set before the accept thread starts, so these are
// read without it.
struct LoopbackServer::Shared {
  std::mutex m;
  Handler handler;
  int listener = -1;
  int port = 0;
  std::string token = random_token(24);
  std::string bytes_token = random_token(24);
  BytesSource bytes;
  std::vector<std::string> readers;

  Handler current_handler() {
    // Returns a copy, so the handler runs without the lock and a slow one blocks neither other
    // connections nor set_handler().
    std::lock_guard<std::mutex> lock(m);
    return handler;
  }

  void serve(int fd);
  platform::SchemeResponse answer(const RequestHead& head);
  platform::SchemeResponse answer_bytes(const RequestHead& head, const std::string& ticket);
};

platform::SchemeResponse LoopbackServer::Shared::answer_bytes(const RequestHead& head,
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
    if (lower(name) == "origin")
      for (const auto& o : allowed)
        if (value == o) headers.emplace_back("access-control-allow-origin", value);
  std::optional<platform::Bytes> body = source ? source(ticket) : std::nullopt;
  // Keeps the headers on a 404, so an allowed page can read the status as well.
  if (!body) return {404, headers, {}};
  headers.emplace_back("content-type", "application/octet-stream");
  return {200, std::move(headers), std::move(*body)};
}

platform::SchemeResponse LoopbackServer::Shared::answer(const RequestHead& head) {
  const std::string bytes_prefix = "/" + bytes_token + "/";
  // Needs at least one character after the prefix, so an empty ticket is not looked up and falls
  // through to the video check.
  if (head.target.size() > bytes_prefix.size() &&
      same_secret(head.target.substr(0, bytes_prefix.size()), bytes_prefix))
    return answer_bytes(head, head.target.substr(bytes_prefix.size()));
  const std::string prefix = "/" + token + "/";
  if (head.target.size() < prefix.size() ||
      !same_secret(head.target.substr(0, prefix.size()), prefix))
    return {404, {}, {}};
  if (head.method != "GET" && head.method != "HEAD") return {405, {{"allow", "GET, HEAD"}}, {}};
  Handler h = current_handler();
  if (!h) return {503, {}, {}};

  platform::SchemeRequest req;
  req.method = head.method;
  req.uri = "kwvideo://localhost/" + head.target.substr(prefix.size());
  req.headers = head.headers;
  // Shared with the callback, so an answer that arrives after the timeout still finds a live
  // promise. The handler may answer from any thread, but only once: a second set_value throws.
  auto promise = std::make_shared<std::promise<platform::SchemeResponse>>();
  auto future = promise->get_future();
  h(std::move(req), [promise](platform::SchemeResponse r) { promise->set_value(std::move(r)); });
  if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return {500, {}, {}};
  return future.get();
}

void LoopbackServer::Shared::serve(int fd) {
  // With no data for this long recv fails and serve() returns, so an idle client cannot hold its
  // thread forever.
  timeval tv{kIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Head and body go out in separate sends; without this a small body could wait for the head to
  // be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer;
  for (;;) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so the buffer can pass the limit by up to one chunk: 16384 bytes
      // may grow to 20480 before the connection is dropped.
      if (buffer.size() > kMaxRequestHead) return;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    RequestHead head;
    // Keeps the last header's line end and leaves out the blank line. For "GET /a HTTP/1.1" with
    // no headers, end is 15: 17 characters are parsed and 19 erased. What follows stays in the
    // buffer as body or next request.
    const bool parsed = parse_head(buffer.substr(0, end + 2), head);
    buffer.erase(0, end + 4);
    // Nothing here reads a request body; one that is sent is skipped.
    std::size_t body_length = 0;
    for (const auto& [name, value] : head.headers)
      if (lower(name) == "content-length") body_length = std::strtoull(value.c_str(), nullptr, 10);
    if (body_length > kMaxRequestHead) return;
    // The body must be consumed before the next round, or its bytes would be parsed as a request
    // head.
    while (buffer.size() < body_length) {
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, body_length);
    platform::SchemeResponse r = parsed ? answer(head) : platform::SchemeResponse{400, {}, {}};

    bool has_length = false;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " +
                      std::string(http_reason_phrase(r.status).value_or("Unknown")) + "\r\n";
    for (const auto& [name, value] : r.headers) {
      if (lower(name) == "content-length") has_length = true;
      out += name + ": " + value + "\r\n";
    }
    // On a kept connection the client finds the end of the body by this length. A length set by
    // the handler wins, so it must match the body sent.
    if (!has_length) out += "content-length: " + std::to_string(r.body.size()) + "\r\n";
    const bool keep = parsed && lower(head.version) == "http/1.1";
    out += keep ? "\r\n" : "connection: close\r\n\r\n";
    if (!linux_platform::send_all(fd, out.data(), out.size())) return;
    // HEAD gets the same headers, length included, but no body.
    if (head.method != "HEAD" &&
        !linux_platform::send_all(fd, reinterpret_cast<const char*>(r.body.data()), r.body.size()))
      return;
    if (!keep) return;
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
  // Port 0 asks for any free port; getsockname then writes the chosen one back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return false;
  }
  shared_->listener = fd;
  shared_->port = ntohs(addr.sin_port);
  std::thread([s = shared_] {
    for (;;) {
      int c = ::accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors, the waiting connection stays queued and accept4 would fail again at
        // once; the pause keeps the loop from spinning until one is freed.
        if (errno == EMFILE || errno == ENFILE) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        return;
      }
      std::thread([s, c] {
        s->serve(c);
        ::close(c);
      }).detach();
    }
  }).detach();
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
