// A whole application on the memory platform for unit tests: the platform's loop runs on a thread
// of its own, files go to a fresh temporary folder (a configuration base folder and Documents),
// time is a FakeClock unless asked otherwise.
//
//   kw::testing::TestApp t;
//   auto reply = t.call("desktop_info");
//   EXPECT_EQ(reply.value["version"], "0.1.2");
//
// Nothing of run() or setup() runs: a test calls the pieces it needs (read_settings, build_tray...)
// on the loop with t.on_loop([&] { ... }).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/runtime.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "manifest/app_context.h"
#include "platform/memory/memory_platform.h"

namespace kw::testing {

struct TestAppOptions {
  bool real_clock = false;
  bool config_dir = true;     // without it the platform has no configuration folder
  bool documents_dir = true;  // without it the platform has no Documents folder
  std::vector<std::string> args = {"/usr/bin/kestrelwing"};
  ContextOverrides overrides = {};
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {}) : parts_(new Parts) {
    Parts& p = *parts_;
    char pattern[] = "/tmp/kw-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("cannot create a temporary folder");
    p.root = made;
    if (options.config_dir) {
      std::filesystem::create_directories(p.root + "/config");
      p.platform.set_config_base_dir(p.root + "/config");
    }
    if (options.documents_dir) {
      std::filesystem::create_directories(p.root + "/Documents");
      p.platform.set_documents_dir(p.root + "/Documents");
    }
    auto context = build_app_context(options.overrides);
    if (!context) throw std::runtime_error("build_app_context: " + context.error_text());
    p.context = std::move(*context);
    p.context.default_icon = p.platform.desktop().app_icon();
    Clock& clock = options.real_clock ? static_cast<Clock&>(real_clock()) : p.fake_clock;
    p.app = std::make_unique<App>(p.platform, p.context, clock, p.runtime, options.args);
    p.platform.start_loop_thread();
  }

  // Tasks the test started (an upload worker, a timer) may still hold the App, so the App, its
  // platform and run time are never freed: they stay reachable until the process ends. Only the
  // loop thread is stopped and the temporary folder removed.
  ~TestApp() {
    // A short task the test set off (a background update check) should not still be running when
    // the test program ends and its statics go; long-lived ones (a worker) are left after a while.
    wait_until(
        [this] {
          return parts_->runtime.task_pool().busy() == 0 &&
                 parts_->runtime.blocking_pool().busy() == 0;
        },
        std::chrono::seconds(3));
    parts_->platform.stop_loop_thread();
    std::error_code ignored;
    std::filesystem::remove_all(parts_->root, ignored);
    static auto* retired = new std::vector<std::unique_ptr<Parts>>;
    retired->push_back(std::move(parts_));
  }

  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  App& app() { return *parts_->app; }
  memory::MemoryPlatform& platform() { return parts_->platform; }
  FakeClock& fake_clock() { return parts_->fake_clock; }
  const AppContext& context() { return parts_->context; }
  std::string root() { return parts_->root; }
  // The configuration folder (base folder + identifier), created on first use.
  std::string config_dir() {
    const std::string dir = parts_->root + "/config/" + parts_->context.identity.identifier;
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::string documents_dir() { return parts_->root + "/Documents"; }

  // Runs `fn` on the event-loop thread and waits for it.
  void on_loop(const std::function<void()>& fn) { parts_->platform.post_and_wait(fn); }

  // Calls a command through the dispatcher (not the permission table) as the page in `window`
  // would, and waits for its one reply. A command the dispatcher does not handle gets the bridge's
  // "not found" error; no reply within `timeout` fails the test.
  platform::Reply call(const std::string& command, Json args = Json::object(),
                       const std::string& window = "main",
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return call_with_payload(command, std::move(args), window, timeout);
  }
  platform::Reply call_with_payload(const std::string& command, platform::Payload payload,
                                    const std::string& window = "main",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto reply = std::make_shared<std::promise<platform::Reply>>();
    auto future = reply->get_future();
    platform::Invocation inv;
    inv.command = command;
    inv.payload = std::move(payload);
    inv.window = window;
    inv.url = parts_->context.service_origin + "/garage";
    inv.respond = [reply](platform::Reply r) { reply->set_value(std::move(r)); };
    on_loop([&] {
      if (!dispatch_command(app(), inv))
        inv.respond(platform::Reply::fail(no_such_command_text(command)));
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "no reply to " << command;
      return platform::Reply::fail("no reply");
    }
    return future.get();
  }

  std::vector<memory::EmittedEvent> events() { return parts_->platform.events(); }
  std::vector<memory::EmittedEvent> events_named(const std::string& name) {
    std::vector<memory::EmittedEvent> out;
    for (auto& e : events())
      if (e.event == name) out.push_back(e);
    return out;
  }
  std::vector<memory::Notification> notifications() { return parts_->platform.notifications(); }

  // Polls `done` (real time, for work running on other threads) until it holds or `timeout` ends.
  static bool wait_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  struct Parts {
    std::string root;
    memory::MemoryPlatform platform;
    FakeClock fake_clock;
    Runtime runtime;
    AppContext context;
    std::unique_ptr<App> app;
  };
  std::unique_ptr<Parts> parts_;
};

}  // namespace kw::testing
