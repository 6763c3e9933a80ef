// An in-memory service for one video on the scripted server: the upload endpoints as the
// program uses them, with a hook that may answer (or act during) any request first.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "scripted_server.h"

namespace kw::testing {

// Holds the bytes of one video and answers from them: how many were received, which offset comes
// next, whether the upload may be completed. Tests call the public methods while the server's
// threads run handle(), so the video's state and the hook are only touched under m_.
class FakeService {
 public:
  using Hook = std::function<std::optional<ScriptedReply>(const HttpRequestSeen&)>;

  FakeService() : server_([this](const HttpRequestSeen& r) { return handle(r); }) {}

  std::string origin() const { return server_.origin(); }
  ScriptedServer& server() { return server_; }

  // Starts a new video and forgets the bytes and completion of the one before. The hook stays set.
  void expect(std::string vid, std::string token, std::uint64_t size) {
    std::lock_guard g(m_);
    vid_ = std::move(vid);
    token_ = std::move(token);
    size_ = size;
    bytes_.clear();
    complete_ = false;
  }
  // Replaces the stored bytes, as if an earlier run had sent them; the next PUT must then start at
  // their count. Call it after expect(), which clears them.
  void hold(std::string bytes) {
    std::lock_guard g(m_);
    bytes_ = std::move(bytes);
  }
  void set_hook(Hook hook) {
    std::lock_guard g(m_);
    hook_ = std::move(hook);
  }
  std::string bytes() {
    std::lock_guard g(m_);
    return bytes_;
  }
  bool complete() {
    std::lock_guard g(m_);
    return complete_;
  }
  // The requests of one kind: "GET", "PUT" or "POST".
  std::vector<HttpRequestSeen> requests(const std::string& method) {
    std::vector<HttpRequestSeen> out;
    for (auto& r : server_.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

 private:
  ScriptedReply handle(const HttpRequestSeen& r) {
    // The hook is copied under the lock and called without it. It may call bytes() or hold(),
    // which lock m_ themselves and would deadlock if it were still held.
    Hook hook;
    {
      std::lock_guard g(m_);
      hook = hook_;
    }
    // A hook that returns nothing lets the request go on to the normal answer. It runs before the
    // token check, so it sees refused requests too.
    if (hook)
      if (auto reply = hook(r)) return *reply;
    std::lock_guard g(m_);
    const std::string base = "/api/video-upload/" + vid_;
    // A wrong id, a missing token and a wrong token all give the same 404. The count() test comes
    // first because at() throws when the header is missing.
    if (r.target.rfind(base, 0) != 0 || r.headers.count("x-upload-token") == 0 ||
        r.headers.at("x-upload-token") != token_)
      return ScriptedReply::status(404);
    const std::string rest = r.target.substr(base.size());
    if (r.method == "GET" && rest.empty()) {
      nlohmann::json doc = {{"status", complete_ ? "done" : "uploading"},
                            {"received", bytes_.size()}};
      return ScriptedReply::json(doc.dump());
    }
    if (r.method == "PUT" && rest.rfind("/chunk?offset=", 0) == 0) {
      // 14 is the length of "/chunk?offset=", so "/chunk?offset=4096" gives 4096.
      const std::uint64_t offset = std::stoull(rest.substr(14));
      // A chunk must start exactly where the stored bytes end. With 10 bytes held, offsets 0 and
      // 20 both get 409 "expected 10", so a repeated chunk is never stored twice.
      if (offset != bytes_.size())
        return ScriptedReply::status(409, "expected " + std::to_string(bytes_.size()),
                                     "text/plain");
      bytes_ += r.body;
      return ScriptedReply::json(nlohmann::json{{"received", bytes_.size()}}.dump());
    }
    if (r.method == "POST" && rest == "/complete") {
      // Too many bytes are refused here just like too few.
      if (bytes_.size() != size_) return ScriptedReply::status(409, "incomplete", "text/plain");
      complete_ = true;
      return ScriptedReply::json(R"({"status":"done"})");
    }
    return ScriptedReply::status(400);
  }

  std::mutex m_;
  std::string vid_, token_;
  std::uint64_t size_ = 0;
  std::string bytes_;
  bool complete_ = false;
  Hook hook_;
  ScriptedServer server_;  // last: its threads call handle()
};

}  // namespace kw::testing
