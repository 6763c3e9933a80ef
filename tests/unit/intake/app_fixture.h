// A whole application on the memory platform, for tests of the intake's commands and watcher.
#pragma once

#include <future>
#include <vector>

#include "core/clock.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/memory/memory_platform.h"

namespace kw::intake::testing {

// A clock whose sleeps return at once and are recorded, so a whole poll runs synchronously.
class RecordingClock final : public Clock {
 public:
  MonoTime mono_now() override { return MonoTime(now_); }
  WallTime wall_now() override { return WallTime(now_); }
  void sleep_for(Duration d) override {
    sleeps.push_back(d);
    now_ += d;
  }
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, MonoTime deadline,
                  const std::function<bool()>& done) override {
    if (!done() && deadline.time_since_epoch() > now_) now_ = deadline.time_since_epoch();
    return done();
  }
  std::vector<Duration> sleeps;

 private:
  Duration now_{std::chrono::hours(1)};
};

struct AppFixture {
  memory::MemoryPlatform platform;
  AppContext context;
  RecordingClock clock;
  Runtime runtime;
  App app{platform, context, clock, runtime, {"kestrelwing"}};

  // One page call through the dispatcher, as the bridge would make it; waits for the reply.
  platform::Reply call(const std::string& command, platform::Json args = platform::Json::object()) {
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto reply = promise->get_future();
    platform::Invocation inv;
    inv.command = command;
    inv.payload = std::move(args);
    inv.window = "main";
    inv.respond = [promise](platform::Reply r) { promise->set_value(std::move(r)); };
    if (!dispatch_command(app, inv)) return platform::Reply::fail("not dispatched");
    return reply.get();
  }
};

}  // namespace kw::intake::testing
