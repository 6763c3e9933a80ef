/*
 * Checks how window states turn into text and back, when a saved position counts as on screen, and
 * what restoring and saving do on the in-memory platform. Tests that need a state file write it
 * first and then call create(), which makes a hidden window and restores it, so the order matters.
 * Saving runs the other way: window records are changed as a user would change them, the save runs
 * on the loop, and the file is parsed again. on_loop waits for its function, so checks placed
 * after it see finished work.
 */
#include "lib/window_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/main_window.h"
#include "lib/setup.h"
#include "support/test_app.h"

namespace kw {
namespace {

using testing::TestApp;

TEST(WindowStateFile, RoundTripsAndSkipsWhatDoesNotRead) {
  WindowStates states;
  // The values stand in the order width, height, x, y, maximized, visible, decorated, fullscreen.
  // The negative x makes sure the sign survives the trip.
  states["main"] = WindowState{1000, 700, -20, 40, true, false, false, true};
  states["panel-x"] = WindowState{};
  EXPECT_EQ(parse_window_states(write_window_states(states)), states);

  // "[]" and "null" are valid JSON but not an object, and the other two do not parse. None of them
  // raises an error: the result is an empty map, as if nothing had been saved.
  for (const char* text : {"", "[]", "{not json", "null"})
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  // Only one whole document within the depth bound reads; anything else is the default.
  const std::string valid = R"({"main":{"width":5}})";
  ASSERT_EQ(parse_window_states(valid).size(), 1u);
  // The NUL is added as a std::string because a literal would end there. A reader that stopped at
  // the NUL would see a complete document and wrongly accept it. In the last case 128 arrays
  // inside the outer object make 129 levels, one too many.
  for (const std::string& text :
       {valid + std::string(1, '\0') + "junk", valid + " junk",
        R"({"main":{"width":5},"x":)" + std::string(150000, '[') + std::string(150000, ']') + "}",
        R"({"main":{"width":5},"x":)" + std::string(128, '[') + std::string(128, ']') + "}"})
    EXPECT_TRUE(parse_window_states(text).empty()) << text.substr(0, 60);
  // 127 arrays plus the outer object make 128 levels, the deepest nesting that still reads.
  EXPECT_EQ(parse_window_states(R"({"main":{"width":5},"x":)" + std::string(127, '[') +
                                std::string(127, ']') + "}")
                .size(),
            1u);

  // One unreadable field drops its whole window but not the others: "main" has text for a number,
  // "a" has an x below the 32-bit minimum of -2147483648, "b" has a negative width and "c" is no
  // object.
  auto partial = parse_window_states(
      R"({"main":{"width":"wide"},"a":{"x":-3000000000},"b":{"width":-1},"c":7,"d":{"width":5}})");
  ASSERT_EQ(partial.size(), 1u);  // only "d"; its other aspects take the defaults
  EXPECT_EQ(partial["d"].width, 5u);
  EXPECT_TRUE(partial["d"].visible);
}

TEST(WindowStateFile, OnlyTheAllDefaultStateCountsAsNone) {
  EXPECT_TRUE(WindowState{}.is_default());
  WindowState hidden;
  // Visible is true by default, so hiding alone makes a state worth keeping, just as moving by one
  // pixel does below.
  hidden.visible = false;
  EXPECT_FALSE(hidden.is_default());
  WindowState moved;
  moved.x = 1;
  EXPECT_FALSE(moved.is_default());
}

TEST(WindowStateMonitors, ACornerOnAnyMonitorIsEnough) {
  // Each rectangle is x, y, width, height, so the second monitor spans x from 1920 up to but not
  // including 3200. In the second case the far corner is at -700 + 800 = 100 and -500 + 600 = 100,
  // which is on the first monitor.
  const std::vector<platform::Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    std::int32_t x, y;
    std::uint32_t w, h;
    bool on;
  } cases[] = {
      {100, 100, 800, 600, true},       // inside the first
      {-700, -500, 800, 600, true},     // only the bottom-right corner is on it
      {3100, 900, 800, 600, true},      // only the top-left corner, on the second
      {-5000, -5000, 800, 600, false},  // far off
      {3200, 0, 100, 100, false},       // right of the second (its right edge is not on it)
      {-100, 1080, 50, 50, false},      // just below the first
  };
  for (const auto& c : cases) {
    WindowState s;
    s.x = c.x;
    s.y = c.y;
    s.width = c.w;
    s.height = c.h;
    EXPECT_EQ(corner_on_monitor(s, monitors), c.on) << c.x << "," << c.y;
  }
  EXPECT_FALSE(corner_on_monitor(WindowState{}, {}));
}

class WindowStateRestore : public ::testing::Test {
 protected:
  // The window starts hidden, so if it is visible afterwards, the restore step showed it. A failed
  // ASSERT leaves only the lambda: the restore is skipped, but the calling test goes on.
  void create(const std::string& label) {
    t.on_loop([&] {
      platform::WindowSpec spec;
      spec.label = label;
      spec.width = 1440;
      spec.height = 900;
      spec.min_width = 900;
      spec.min_height = 600;
      spec.visible = false;
      ASSERT_TRUE(t.platform().windows().create_window(spec).ok());
      restore_window_state(t.app(), label);
    });
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a later create() reads it.
  void save_file(const WindowStates& states) {
    std::ofstream(t.config_dir() + "/" + kWindowStateFile) << write_window_states(states);
  }
  // A missing file gives empty text and so an empty map. A save that wrote nothing therefore shows
  // up as missing entries, not as a read error.
  WindowStates saved_file() {
    std::ifstream in(t.config_dir() + "/" + kWindowStateFile);
    std::stringstream text;
    text << in.rdbuf();
    return parse_window_states(text.str());
  }
  // Returns a copy, so take a new one after changing the window. The label must belong to a window
  // that was already created.
  memory::WindowRecord record(const std::string& label) {
    return *t.platform().window_record(label);
  }

  TestApp t;
};

TEST_F(WindowStateRestore, NoSavedStateOrTheDefaultOneShowsAndFocuses) {
  WindowStates states;
  // An entry with nothing but defaults must act like no entry, so "panel-a" with one and "main"
  // without one have to end up the same.
  states["panel-a"] = WindowState{};
  save_file(states);
  for (const char* label : {"main", "panel-a"}) {
    create(label);
    auto r = record(label);
    EXPECT_TRUE(r.visible) << label;
    EXPECT_TRUE(r.focused) << label;
    EXPECT_EQ(r.inner_size.width, 1440u) << label;  // its own state stands
  }
}

TEST_F(WindowStateRestore, SavedStateIsAppliedAndSavedHiddenStaysHidden) {
  WindowStates states;
  states["main"] = WindowState{1000, 700, 300, 200, true, false, false, true};
  save_file(states);
  create("main");
  auto r = record("main");
  // The geometry and flags below are applied even though the window stays hidden; only showing and
  // focusing are left out.
  EXPECT_FALSE(r.visible);
  EXPECT_FALSE(r.focused);
  EXPECT_EQ(r.position.x, 300);
  EXPECT_EQ(r.position.y, 200);
  EXPECT_EQ(r.inner_size.width, 1000u);
  EXPECT_EQ(r.inner_size.height, 700u);
  EXPECT_TRUE(r.maximized);
  EXPECT_FALSE(r.decorated);
  EXPECT_TRUE(r.fullscreen);
}

TEST_F(WindowStateRestore, PositionOffEveryMonitorIsNotApplied) {
  WindowStates states;
  // With x at -9000 and a width of 1000 the right corners are at -8000, off every monitor. Only
  // the position is dropped; size and visibility still apply.
  states["main"] = WindowState{1000, 700, -9000, 200, false, true, true, false};
  save_file(states);
  create("main");
  auto r = record("main");
  EXPECT_NE(r.position.x, -9000);
  EXPECT_EQ(r.inner_size.width, 1000u);
  EXPECT_TRUE(r.visible);
  EXPECT_TRUE(r.focused);
}

TEST_F(WindowStateRestore, ExitSavesEveryOpenWindowAndKeepsOthersSavedEarlier) {
  WindowStates earlier;
  earlier["panel-old"] = WindowState{500, 400, 10, 10, false, true, true, false};
  save_file(earlier);
  create("main");
  create("panel-b");
  t.platform().update_window("panel-b", [](memory::WindowRecord& r) {
    r.position = {50, 60};
    // Minimized is not the same as hidden: this window must still be saved as visible.
    r.minimized = true;
  });
  t.on_loop([&] {
    (void)t.platform().windows().hide("main");
    exit_app(t.app(), 0);
  });
  auto saved = saved_file();
  // Two open windows plus "panel-old", which has no window in this run and is carried over from
  // the file.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_FALSE(saved["main"].visible);
  EXPECT_EQ(saved["main"].width, 1440u);
  EXPECT_EQ(saved["panel-b"].x, 50);
  EXPECT_TRUE(saved["panel-b"].visible);
  EXPECT_EQ(saved["panel-old"], earlier["panel-old"]);
}

TEST_F(WindowStateRestore, AFailedSaveLeavesNoTemporaryFileBehind) {
  // The file cannot be replaced while a folder stands in its place.
  std::filesystem::create_directories(t.config_dir() + "/" + kWindowStateFile);
  create("main");
  // The failure has to come back as a result, and the folder in the way must survive the attempt.
  t.on_loop([&] { EXPECT_FALSE(save_window_state(t.app()).ok()); });
  EXPECT_FALSE(std::filesystem::exists(t.config_dir() + "/" + kWindowStateFile + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(t.config_dir() + "/" + kWindowStateFile));
}

TEST_F(WindowStateRestore, AFifoInPlaceOfTheFileIsNotWaitedFor) {
  // Opening a FIFO for reading normally blocks until a writer appears. That would hold up the loop
  // thread, and create() would never return, so a regression here shows as a hang.
  ASSERT_EQ(::mkfifo((t.config_dir() + "/" + kWindowStateFile).c_str(), 0600), 0);
  create("main");
  EXPECT_TRUE(record("main").visible);  // as on a first run
}

TEST_F(WindowStateRestore, MaximizedOrFullScreenWindowsSaveTheirEarlierGeometry) {
  struct Case {
    const char* label;
    bool maximized, fullscreen;
    std::uint32_t width;  // saved
    std::int32_t x;
  } cases[] = {
      {"main", true, false, 1000, 300},
      {"panel-full", false, true, 1000, 300},
      {"panel-both", true, true, 1000, 300},
      {"panel-plain", false, false, 1600, 0},  // its own geometry stands
  };
  for (const auto& c : cases) {
    create(c.label);
    t.platform().update_window(c.label, [&](memory::WindowRecord& r) {
      r.maximized = c.maximized;
      r.fullscreen = c.fullscreen;
      r.position = {0, 0};
      r.inner_size = {1600, 1000};
      // The current geometry is 1600x1000 at 0,0 and the normal one 1000x700 at 300,200. Either
      // flag alone must make the save take the normal one, or the window would come back at full
      // size once unmaximized.
      r.normal_geometry = platform::Rect{300, 200, 1000, 700};
    });
  }
  t.on_loop([&] { exit_app(t.app(), 0); });
  auto saved = saved_file();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const WindowState& s = saved[c.label];
    EXPECT_EQ(s.maximized, c.maximized);
    EXPECT_EQ(s.fullscreen, c.fullscreen);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.height, c.maximized || c.fullscreen ? 700u : 1000u);
  }
}

TEST_F(WindowStateRestore, AWindowHiddenAtExitIsSavedAsItStoodWhileShown) {
  struct Case {
    const char* what;
    bool maximized;
    bool shown_again;  // from the tray after closing, then moved by the user
    WindowState saved;
  } cases[] = {
      {"moved, closed", false, false, WindowState{1000, 700, 152, 150, false, false, true, false}},
      {"maximized, closed", true, false,
       WindowState{1000, 700, 152, 150, true, false, true, false}},
      {"closed, shown, moved", false, true,
       WindowState{1000, 700, 400, 300, false, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case ends in exit_app, so each gets an application and a folder of its own.
    TestApp app;
    app.on_loop([&] {
      platform::WindowSpec spec;
      spec.label = "main";
      spec.visible = false;
      ASSERT_TRUE(app.platform().windows().create_window(spec).ok());
      restore_window_state(app.app(), "main");  // first run: shown
    });
    app.platform().update_window("main", [&](memory::WindowRecord& r) {
      r.position = {152, 150};
      r.inner_size = {1000, 700};
      if (c.maximized) {
        // Maximizing replaces position and size, so the geometry from before is kept here and is
        // what the save is expected to use.
        r.normal_geometry = platform::Rect{152, 150, 1000, 700};
        r.position = {0, 0};
        r.inner_size = {1600, 1000};
        r.maximized = true;
      }
    });
    app.on_loop([&] {
      // The state has to be remembered before the window is hidden, because the checks below show
      // that the platform then reports x as 0 and not maximized.
      ASSERT_TRUE(on_close_requested(app.app(), "main"));
      // What the window system tells of the hidden window is no help.
      auto& w = app.platform().windows();
      EXPECT_EQ(w.outer_position("main")->x, 0);
      EXPECT_FALSE(*w.is_maximized("main"));
      if (c.shown_again) (void)w.show("main");
    });
    if (c.shown_again)
      app.platform().update_window("main", [](memory::WindowRecord& r) {
        // Once the window is shown again, the remembered state is out of date: 400,300 must be
        // saved, not the 152,150 from before closing.
        r.position = {400, 300};
      });
    app.on_loop([&] { exit_app(app.app(), 0); });
    // saved_file() reads the folder of the fixture's own application, so this one is read by hand.
    std::ifstream in(app.config_dir() + "/" + kWindowStateFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(parse_window_states(text.str())["main"], c.saved);
  }
}

TEST_F(WindowStateRestore, AWindowNeverShownInThisRunKeepsWhatWasSavedBefore) {
  WindowStates earlier;
  earlier["main"] =
      WindowState{1000, 700, 300, 200, true, false, true, false};  // hidden, maximized
  save_file(earlier);
  create("main");
  // The case depends on the window never having been shown; otherwise its live geometry would be
  // saved and the comparison would test something else.
  ASSERT_FALSE(record("main").visible);
  t.on_loop([&] { exit_app(t.app(), 0); });
  EXPECT_EQ(saved_file()["main"], earlier["main"]);
}

TEST(WindowStateWithoutFolder, NothingIsReadOrWritten) {
  testing::TestAppOptions o;
  o.config_dir = false;
  TestApp t(o);
  t.on_loop([&] {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.visible = false;
    ASSERT_TRUE(t.platform().windows().create_window(spec).ok());
    restore_window_state(t.app(), "main");
    // Having no folder is not an error: the save reports success and writes nothing.
    EXPECT_TRUE(save_window_state(t.app()).ok());
  });
  EXPECT_TRUE(t.platform().window_record("main")->visible);
  // The path is spelled out because config_dir() would create the folder it is asked for.
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/config"));
}

TEST(StartedHidden, OnlyTheExactArgumentCounts) {
  // Matching is by whole argument and exact bytes. The case with length 9 holds the eight
  // characters of the option plus a NUL, which a C string comparison would take for a match.
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  } cases[] = {
      {{"/usr/bin/kestrelwing"}, false},
      {{"/usr/bin/kestrelwing", "--hidden"}, true},
      {{"--hidden"}, true},  // the program path is looked at too
      {{"k", "x", "--hidden"}, true},
      {{"k", "--HIDDEN"}, false},
      {{"k", "--hidden2"}, false},
      {{"k", "--hidde"}, false},
      {{"k", " --hidden"}, false},
      {{"k", std::string("--hidden\0", 9)}, false},
      {{"k", "\xff--hidden"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(started_hidden(c.args), c.hidden) << c.args.back();
}

}  // namespace
}  // namespace kw
