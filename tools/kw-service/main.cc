// kw-service: a loopback stand-in of the KestrelWing web service for tests and benchmarks.
//
//   kw-service --port N --state-dir DIR [--static [PREFIX=]DIR]... [--host ADDR]
//
// Prints the port it listens on as the first line of standard output (useful with --port 0).
// Upload endpoints, as the program uses them:
//   GET  /api/video-upload/VID                 {"status":"uploading"|"done","received":N}
//   PUT  /api/video-upload/VID/chunk?offset=N  body = bytes from N; 409 with a text when N is
//                                               not what it holds; {"received":N}
//   POST /api/video-upload/VID/complete        200 once every byte is held
// Each needs the video's token in "X-Upload-Token" (403 otherwise); unknown videos get 404.
// Control endpoints for tests:
//   POST   /control/videos {"vid","token","size"}   register (anew)
//   GET    /control/videos[/VID]                    what is held
//   DELETE /control/videos/VID                      forget (later exchanges get 404)
//   POST   /control/faults {"faults":[...]} or one fault; DELETE /control/faults; GET: pending
//   POST   /control/throttle {"bytes_per_sec":N}    chunk bodies read at most that fast; 0: off
//   GET    /control/log, DELETE /control/log        every upload exchange as it was answered
//   GET    /control/inflight                        {"inflight":{"chunk":N,..}}: exchanges under
//   way GET    /healthz                                 200
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fault_plan.h"
#include "upload_routes.h"
#include "video_store.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kw-service --port N --state-dir DIR [--static [PREFIX=]DIR]... "
               "[--host ADDR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string host = "127.0.0.1";
  std::string state_dir;
  std::vector<std::pair<std::string, std::string>> statics;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--port") {
      port = std::atoi(v.c_str());
    } else if (a == "--host") {
      host = v;
    } else if (a == "--state-dir") {
      state_dir = v;
    } else if (a == "--static") {
      const auto eq = v.find('=');
      if (eq == std::string::npos)
        statics.emplace_back("/", v);
      else
        statics.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else {
      return usage();
    }
  }
  if (state_dir.empty()) return usage();

  kw::service::VideoStore store(state_dir);
  kw::service::FaultPlan plan;
  httplib::Server server;
  // Many chunks go over one connection; a slow client is not cut off between them.
  server.set_keep_alive_max_count(1'000'000);
  server.set_keep_alive_timeout(30);
  // A reply goes out as headers, then body; without this the body waits for the client's
  // delayed acknowledgement of the headers (about 40 ms a reply).
  server.set_tcp_nodelay(true);
  server.set_read_timeout(60);
  server.set_write_timeout(60);
  kw::service::add_upload_routes(server, store, plan);
  for (const auto& [prefix, dir] : statics) {
    if (!server.set_mount_point(prefix, dir)) {
      std::fprintf(stderr, "kw-service: cannot serve %s\n", dir.c_str());
      return 2;
    }
  }

  const int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound < 0) {
    std::fprintf(stderr, "kw-service: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::cout << bound << std::endl;
  return server.listen_after_bind() ? 0 : 1;
}
