/*
 * Checks when a background check falls due and how the main window is shown, hidden and kept. Time
 * comes from a FakeClock that the tests move by hand, and window results are read from the
 * platform's records.
 */
#include "lib/main_window.h"

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace kw {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(BackgroundCheckDue, After1800SecondsWithFullPrecision) {
  FakeClock clock;
  // With no earlier check on record, one is due at once.
  EXPECT_TRUE(background_check_due(std::nullopt, clock.mono_now()));
  const MonoTime start = clock.mono_now();
  struct Case {
    Duration elapsed;
    bool due;
  };
  // The limit is exclusive: exactly 1800 seconds is not yet due, one nanosecond more is. Rounding
  // to whole seconds would lose that difference.
  for (const Case c :
       {Case{seconds(0), false}, Case{std::chrono::minutes(10), false}, Case{seconds(1800), false},
        Case{seconds(1800) + nanoseconds(1), true}, Case{seconds(1801), true}}) {
    // A new clock for each row keeps the elapsed times from adding up.
    FakeClock fresh;
    const MonoTime t0 = fresh.mono_now();
    fresh.advance(c.elapsed);
    EXPECT_EQ(background_check_due(t0, fresh.mono_now()), c.due) << c.elapsed.count();
  }
  clock.advance(seconds(1800));
  EXPECT_FALSE(background_check_due(start, clock.mono_now()));
  clock.advance(nanoseconds(1));
  EXPECT_TRUE(background_check_due(start, clock.mono_now()));
}

class MainWindow : public testing::ShellTest {};

TEST_F(MainWindow, ShowMakesAHiddenWindowVisibleAndFocused) {
  make_main(false);
  t.on_loop([&] { show_main_window(t.app()); });
  auto w = t.platform().window_record("main");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_FALSE(w->minimized);
}

TEST_F(MainWindow, ShowWithoutAMainWindowDoesNothing) {
  t.on_loop([&] { show_main_window(t.app()); });
  EXPECT_TRUE(t.platform().window_records().empty());
}

TEST_F(MainWindow, CloseRequestHidesMainAndKeepsIt) {
  make_main(true);
  // The hook's true answer keeps the window, so request_close leaves it hidden but present.
  t.on_loop([&] {
    t.platform().windows().set_close_hook(
        [this](const std::string& label) { return on_close_requested(t.app(), label); });
  });
  t.platform().request_close("main");
  auto w = t.platform().window_record("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
}

TEST_F(MainWindow, OtherWindowsAreNotKept) {
  // False lets the window be destroyed. The label is compared with case, so "Main" is not kept.
  EXPECT_FALSE(on_close_requested(t.app(), "panel-x"));
  EXPECT_FALSE(on_close_requested(t.app(), "Main"));
}

TEST_F(MainWindow, SecondStartShowsMain) {
  make_main(false);
  t.on_loop([&] { on_second_instance(t.app()); });
  EXPECT_TRUE(t.platform().window_record("main")->visible);
}

}  // namespace
}  // namespace kw
