// The loopback HTTP server of the shell. <video> elements play kept videos through it (WebKitGTK's
// media player takes no custom scheme), and pages fetch byte replies from it (a custom scheme hands
// large bodies over too slowly). It listens on 127.0.0.1 at a port chosen at start and answers only
// requests whose path begins with a token made fresh for each run, so neither another local process
// nor a page that was not told the token reads a video; a byte reply is found only under its own
// unguessable ticket, once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kw::gtk_platform {

class LoopbackServer {
 public:
  // Answers one request in the form of a "kwvideo" request ("kwvideo://localhost/<vid>"); the
  // responder may be called from any thread.
  using Handler = std::function<void(platform::SchemeRequest, platform::SchemeResponder)>;

  // Takes the bytes of one reply by its ticket, once (nullopt: unknown or used).
  using BytesSource = std::function<std::optional<platform::Bytes>(const std::string& ticket)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds and starts listening; false when no port could be had.
  bool start();
  void set_handler(Handler handler);
  // `readers` are the page origins allowed to read byte replies (CORS).
  void set_bytes_source(BytesSource source, std::vector<std::string> readers);

  // "http://127.0.0.1:PORT/TOKEN/": a kept video's address is this followed by its vid.
  std::string base_url() const;
  // "http://127.0.0.1:PORT/TOKEN2/": a byte reply's address is this followed by its ticket.
  std::string bytes_base() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kw::gtk_platform
