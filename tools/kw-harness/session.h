// One kw-harness session: the requests read from standard input, answered as pages and the
// desktop would see them.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "core/clock.h"
#include "core/json_message.h"
#include "output.h"
#include "platform/memory/memory_platform.h"

namespace kw::harness {

class Session {
 public:
  Session(memory::MemoryPlatform& platform, std::string origin, FakeClock* fake_clock)
      : platform_(platform), origin_(std::move(origin)), fake_clock_(fake_clock) {}

  // Answers one request line. Replies that come later (task commands, video requests) are
  // written when they come.
  void handle_line(const std::string& line);

  // Waits until every request has been answered, or `limit` has passed.
  void drain(std::chrono::milliseconds limit);

 private:
  void invoke(const Json& id, JsonMessage message);
  void sim(const Json& id, const Json& req);
  void video(const Json& id, const Json& req);

  memory::MemoryPlatform& platform_;
  std::string origin_;
  FakeClock* fake_clock_;
  std::atomic<int> pending_{0};
};

}  // namespace kw::harness
