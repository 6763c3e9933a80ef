// The loopback HTTP server through which <video> elements play kept videos: WebKitGTK's media
// player takes no custom scheme. It listens on 127.0.0.1 at a port chosen at start and answers
// only requests whose path begins with a token made fresh for each run, so neither another local
// process nor a page that was not told the token reads a video.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace kw::gtk_platform {

class VideoServer {
 public:
  // Answers one request in the form of a "kwvideo" request ("kwvideo://localhost/<vid>"); the
  // responder may be called from any thread.
  using Handler = std::function<void(platform::SchemeRequest, platform::SchemeResponder)>;

  VideoServer();
  ~VideoServer();
  VideoServer(const VideoServer&) = delete;
  VideoServer& operator=(const VideoServer&) = delete;

  // Binds and starts listening; false when no port could be had.
  bool start();
  void set_handler(Handler handler);

  // "http://127.0.0.1:PORT/TOKEN/": a kept video's address is this followed by its vid.
  std::string base_url() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kw::gtk_platform
