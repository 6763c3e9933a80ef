// A loopback HTTP/1.1 server whose every answer a test writes itself, down to the bytes: what a
// real server library would never send (a cut-off body, no reply at all) is what the upload
// exchanges must be tested against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"

namespace kw::testing {

// Accepts loopback connections on one thread and gives each connection a thread of its own, which
// reads requests, records them and sends back whatever bytes the test's handler returns. serve()
// keeps a connection going through request after request until a read or send fails or a reply
// asks for the close, and then finish() ends it. The lock m_ covers the open sockets, the worker
// list while connections are still being accepted, and the recorded requests. The handler runs
// outside that lock on a connection's thread, so what it captures must outlive the server.
struct HttpRequestSeen {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // which accepted connection carried it, from 1
};

struct ScriptedReply {
  std::string raw;     // the bytes sent back as they are; empty: none
  bool close = false;  // close the connection after `raw`
  static ScriptedReply status(int code, std::string body = {},
                              std::string type = "application/json") {
    ScriptedReply r;
    r.raw = "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
  }
  static ScriptedReply json(const std::string& body) { return status(200, body); }
  // Headers promising `body` whole, then only its first half, then the connection ends.
  static ScriptedReply cut_body(int code, const std::string& body) {
    ScriptedReply r = status(code, body);
    // status() has already written the Content-Length of the whole body, so dropping bytes from
    // the end leaves a promise the reply doesn't keep. "expected 5" has 10 bytes: the header says
    // 10, and 5 are sent.
    r.raw.resize(r.raw.size() - body.size() + body.size() / 2);
    r.close = true;
    return r;
  }
  static ScriptedReply no_reply() {
    ScriptedReply r;
    r.close = true;
    return r;
  }
};

class ScriptedServer {
 public:
  using Handler = std::function<ScriptedReply(const HttpRequestSeen&)>;

  // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
  // back for origin(). The socket is listening before the constructor returns, so a client may
  // connect at once.
  explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // The acceptor is joined first: after that no worker can be added, and workers_ can be walked
  // without the lock. Shutting down the open sockets wakes workers blocked in recv. The joins stay
  // outside m_ because finish() needs it.
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    acceptor_.join();
    {
      std::lock_guard g(m_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpRequestSeen> requests() {
    std::lock_guard g(m_);
    return requests_;
  }
  std::size_t request_count() {
    std::lock_guard g(m_);
    return requests_.size();
  }
  int connections() { return connections_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      const int n = ++connections_;
      // Held until the thread is stored, so a quick worker can't reach finish() before its socket
      // is in open_.
      std::lock_guard g(m_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd, n] { serve(fd, n); });
    }
  }

  static bool read_more(int fd, std::string& buf) {
    char chunk[65536];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  void serve(int fd, int connection) {
    std::string buf;
    for (;;) {
      std::size_t head_end;
      // The buffer outlives one request, so bytes that arrived early are searched before more are
      // read. A client that hangs up between requests ends the loop here, with nothing recorded.
      while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(fd, buf)) return finish(fd);
      HttpRequestSeen req;
      req.connection = connection;
      const std::string head = buf.substr(0, head_end);
      buf.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      const auto sp1 = first.find(' '), sp2 = first.rfind(' ');
      req.method = first.substr(0, sp1);
      // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 give
      // "/a".
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      while (line_end != std::string::npos && line_end < head.size()) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(
            line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          req.headers[ascii_lower(line.substr(0, colon))] = value;
        }
        line_end = next;
      }
      std::size_t length = 0;
      if (auto it = req.headers.find("content-length"); it != req.headers.end())
        length = std::stoull(it->second);
      while (buf.size() < length)
        if (!read_more(fd, buf)) return finish(fd);
      req.body = buf.substr(0, length);
      // What lies past the body belongs to the next request and stays in the buffer.
      buf.erase(0, length);
      {
        std::lock_guard g(m_);
        // Recorded before the handler runs, so a test that has its reply also finds the request in
        // requests().
        requests_.push_back(req);
      }
      const ScriptedReply reply = handler_(req);
      std::size_t sent = 0;
      while (sent < reply.raw.size()) {
        // MSG_NOSIGNAL turns a client that has hung up into a failed send; a SIGPIPE would end the
        // whole test program.
        const ssize_t n =
            ::send(fd, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return finish(fd);
        sent += static_cast<std::size_t>(n);
      }
      if (reply.close) return finish(fd);
    }
  }

  void finish(int fd) {
    // Removal and close happen under one lock, so the destructor can't shut down a descriptor
    // number that has been closed and given out again.
    std::lock_guard g(m_);
    std::erase(open_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequestSeen> requests_;
};

}  // namespace kw::testing
