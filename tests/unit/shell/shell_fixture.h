// A whole application with its main window, and page calls through the whole bridge.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "lib/bridge.h"
#include "support/test_app.h"

namespace kw::testing {

// Base for tests that need an application. The test framework makes a new object for each test, so
// windows and settings do not carry over.
class ShellTest : public ::testing::Test {
 protected:
  explicit ShellTest(TestAppOptions options = {}) : t(std::move(options)) {}

  // Windows are created on the loop. A failed ASSERT inside the lambda leaves only the lambda, so
  // the test itself goes on.
  void make_main(bool visible) {
    t.on_loop([&] {
      platform::WindowSpec spec;
      spec.label = "main";
      spec.url = t.platform().local_url("/index.html");
      spec.visible = visible;
      ASSERT_TRUE(t.platform().windows().create_window(spec).ok());
    });
  }

  // A page call through the permission table, the event bridge and the dispatcher.
  platform::Reply page_call(const std::string& command, platform::Payload payload,
                            const std::string& window, const std::string& url, bool local = false) {
    // Shared with the respond callback, which may outlive this call when the wait below times out.
    auto reply = std::make_shared<std::promise<platform::Reply>>();
    auto future = reply->get_future();
    auto replies = std::make_shared<int>(0);
    platform::Invocation inv;
    inv.command = command;
    inv.payload = std::move(payload);
    inv.window = window;
    inv.url = url;
    inv.local_page = local;
    // Setting a promise twice would throw, so a second reply is counted and recorded as a test
    // failure instead.
    inv.respond = [reply, replies](platform::Reply r) {
      if (++*replies == 1)
        reply->set_value(std::move(r));
      else
        ADD_FAILURE() << "a second reply";
    };
    t.on_loop([&] { handle_invocation(t.app(), std::move(inv)); });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no reply to " << command;
      // Returns without touching the future, whose get() would block until a reply came.
      return platform::Reply::fail("no reply");
    }
    return future.get();
  }
  // Calls as the main window showing a page of the service, so local_page stays false.
  platform::Reply service_call(const std::string& command, Json args = Json::object()) {
    return page_call(command, std::move(args), "main", t.context().service_origin + "/garage");
  }

  TestApp t;
};

}  // namespace kw::testing
