#include "lib/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/memory/memory_platform.h"
#include "support/test_app.h"

namespace kw {
namespace {

// One run of the program on a memory platform, its loop on a thread of the test. The platform
// and clock are never freed (but stay reachable): the tasks and the drive-watch thread that
// setup starts keep using them.
template <class T>
T* kept_for_process(T* p) {
  static auto* kept = new std::vector<std::unique_ptr<T>>;
  kept->emplace_back(p);
  return p;
}

struct Started {
  // What the platform reported, shared with its observer, which outlives the test.
  struct Seen {
    std::mutex m;
    std::vector<std::string> lines;  // "window main create", "tray uploads", "event kept-changed"
    void add(std::string s) {
      std::lock_guard g(m);
      lines.push_back(std::move(s));
    }
  };
  memory::MemoryPlatform* platform = kept_for_process(new memory::MemoryPlatform);
  FakeClock* clock = kept_for_process(new FakeClock);
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::string root;

  Started() {
    char pattern[] = "/tmp/kw-run-XXXXXX";
    root = ::mkdtemp(pattern);
    platform->set_config_base_dir(root);
    memory::Observer o;
    o.on_window_op = [seen = seen](const std::string& l, const std::string& op) {
      seen->add("window " + l + " " + op);
    };
    o.on_tray_text = [seen = seen](const std::string& id, const std::string&) {
      seen->add("tray " + id);
    };
    o.on_event = [seen = seen](const memory::EmittedEvent& e) { seen->add("event " + e.event); };
    platform->set_observer(o);
  }
  ~Started() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::vector<std::string> lines() {
    std::lock_guard g(seen->m);
    return seen->lines;
  }
  RunOptions options(std::vector<std::string> args = {"kestrelwing"}) {
    RunOptions o;
    o.args = std::move(args);
    o.clock = clock;
    return o;
  }
};

TEST(Run, StartsInOrderAndQuitSavesTheWindowStateAndEndsWithZero) {
  Started s;
  int code = -1;
  std::thread loop([&] { code = run(*s.platform, s.options()); });
  ASSERT_TRUE(testing::TestApp::wait_until([&] {
    auto l = s.lines();
    return std::count(l.begin(), l.end(), "window main focus") == 2;
  }));
  s.platform->tray_menu("quit");
  loop.join();
  EXPECT_EQ(code, 0);
  const std::vector<std::string> expected = {
      "window main create",      // from the declaration, hidden
      "window main show",        // no saved state: the restore shows and focuses it
      "window main focus",       //
      "tray uploads",            // the tray exists, then the first change notice
      "event kept-changed",      //
      "window main show",        // setup: not started hidden
      "window main unminimize",  //
      "window main focus",       //
  };
  // The upload worker, started by setup, sends change notices of its own at any moment: only the
  // first notice is setup's.
  std::vector<std::string> lines;
  bool noticed = false;
  for (const auto& line : s.lines()) {
    if (line == "event kept-changed") {
      if (noticed) continue;
      noticed = true;
    }
    lines.push_back(line);
  }
  lines.resize(std::min(lines.size(), expected.size()));
  EXPECT_EQ(lines, expected);
  auto main = s.platform->window_record("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "KestrelWing");
  EXPECT_EQ(main->url, s.platform->local_url("/index.html"));
  EXPECT_TRUE(std::filesystem::exists(s.root + "/app.kestrelwing.desktop/.window-state.json"));
}

TEST(Run, SecondInstanceEndsWithZeroBeforeAnythingExists) {
  Started s;
  s.platform->set_is_second_instance(true);
  EXPECT_EQ(run(*s.platform, s.options()), 0);
  EXPECT_TRUE(s.lines().empty());
  EXPECT_FALSE(s.platform->tray_created());
  EXPECT_TRUE(std::filesystem::is_empty(s.root));  // neither settings nor library were touched
}

TEST(Run, AContextThatCannotBeBuiltEndsWith101) {
  Started s;
  auto o = s.options();
  o.overrides.service_origin = "not an origin";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(*s.platform, o), 101);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("creating the generated application context failed"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(s.lines().empty());
}

TEST(RunDeathTest, ATrayThatCannotBeCreatedIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Started s;
        s.platform->set_tray_fails(true);
        (void)run(*s.platform, s.options());
      },
      ::testing::ExitedWithCode(101), "error while running KestrelWing: .*tray");
}

}  // namespace
}  // namespace kw
