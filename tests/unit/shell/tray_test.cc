/*
 * Builds the tray on the application's loop, then plays menu choices and icon clicks through the
 * memory platform and checks windows, events, settings and marks. A mark is taken from the
 * application when the tray is built; after that a menu choice flips it, and the handler acts on
 * the new mark. Tests therefore set up the watch value and the start-at-login entry before
 * building, and create the main window before choosing something that shows it.
 */
#include "lib/tray.h"

#include <gtest/gtest.h>

#include "lib/files.h"
#include "shell_fixture.h"

namespace kw {
namespace {

using platform::MenuEntry;

class Tray : public testing::ShellTest {
 protected:
  void build(bool watch = true) {
    t.app().state.watch.set(watch);
    // Starts as an error, so the check below also fails if the lambda never ran.
    Status built = Error{"not run"};
    t.on_loop([&] { built = build_tray(t.app()); });
    ASSERT_TRUE(built.ok()) << built.error_text();
  }
  // No value means there is no such entry, which differs from an entry that is unchecked.
  std::optional<bool> mark(const std::string& id) {
    for (const auto& e : t.platform().tray_entries())
      if (e.id == id) return e.checked;
    return std::nullopt;
  }
};

TEST_F(Tray, NineEntriesInOrderWithTheirMarks) {
  t.platform().set_autostart_fails(false);
  // Switched on before the build, which is when the mark is read.
  ASSERT_TRUE(t.platform().desktop().enable_autostart().ok());
  build(false);
  const auto entries = t.platform().tray_entries();
  struct Want {
    MenuEntry::Kind kind;
    const char* id;
    const char* text;
    bool checked;
  };
  using K = MenuEntry::Kind;
  const std::vector<Want> want = {
      {K::kPlain, "open", "Open KestrelWing", false},
      {K::kPlain, "import", "Import from drive or folder\xE2\x80\xA6", false},
      {K::kPlain, "uploads", "No videos waiting to upload", false},
      {K::kSeparator, "", "", false},
      {K::kCheck, "watch", "Watch for logger cards", false},
      {K::kCheck, "autostart", "Start with Windows", true},
      {K::kPlain, "update", "Check for updates", false},
      {K::kSeparator, "", "", false},
      {K::kPlain, "quit", "Quit", false},
  };
  // Must stop here on a mismatch, as the loop indexes both lists up to the wanted size.
  ASSERT_EQ(entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(entries[i].kind, want[i].kind) << i;
    // For separators only the kind matters.
    if (want[i].kind == K::kSeparator) continue;
    EXPECT_EQ(entries[i].id, want[i].id) << i;
    EXPECT_EQ(entries[i].text, want[i].text) << i;
    EXPECT_EQ(entries[i].checked, want[i].checked) << i;
  }
  // Building also leaves the id of the uploads entry with the library.
  EXPECT_EQ(t.app().library.uploads_item.get(), std::optional<std::string>("uploads"));
}

TEST_F(Tray, FailingStartAtLoginQueryLeavesItUnchecked) {
  // The entry really is on, so the unchecked mark below comes from the failing query alone.
  ASSERT_TRUE(t.platform().desktop().enable_autostart().ok());
  t.platform().set_autostart_fails(true);
  build(true);
  EXPECT_EQ(mark("autostart"), false);
  EXPECT_EQ(mark("watch"), true);
}

TEST_F(Tray, TrayThatCannotBeCreatedIsAnError) {
  t.platform().set_tray_fails(true);
  Status built;
  t.on_loop([&] { built = build_tray(t.app()); });
  EXPECT_FALSE(built.ok());
}

TEST_F(Tray, WatchToggleStoresAndSavesTheMark) {
  build(true);
  // The mark goes from on to off, and both the value in memory and the file follow it.
  t.platform().tray_menu("watch");
  EXPECT_FALSE(t.app().state.watch.get());
  EXPECT_EQ(read_file_bytes(t.config_dir() + "/settings.json").value(), R"({"watch":false})");
  t.platform().tray_menu("watch");
  EXPECT_TRUE(t.app().state.watch.get());
  EXPECT_EQ(read_file_bytes(t.config_dir() + "/settings.json").value(), R"({"watch":true})");
}

TEST_F(Tray, SetWatchLeavesTheMarkAlone) {
  build(true);
  (void)t.call("set_watch", {{"on", false}});
  // The command changes the stored value but not the menu, so mark and value may differ
  // afterwards.
  EXPECT_EQ(mark("watch"), true);
}

TEST_F(Tray, AutostartFollowsTheMarkAndIgnoresFailures) {
  build();
  t.platform().tray_menu("autostart");
  EXPECT_TRUE(t.platform().autostart_enabled());
  t.platform().tray_menu("autostart");
  EXPECT_FALSE(t.platform().autostart_enabled());
  t.platform().set_autostart_fails(true);
  // The third choice flips the mark on again. Enabling fails, and the mark is not taken back: it
  // stays checked while the entry is off.
  t.platform().tray_menu("autostart");
  EXPECT_EQ(mark("autostart"), true);
  EXPECT_FALSE(t.platform().autostart_enabled());
}

TEST_F(Tray, ImportAndUploadsShowMainThenTellIt) {
  make_main(false);
  build();
  t.platform().tray_menu("import");
  EXPECT_TRUE(t.platform().window_record("main")->visible);
  // Hidden again, so that the second visible check proves something about uploads.
  t.on_loop([&] { (void)t.platform().windows().hide("main"); });
  t.platform().tray_menu("uploads");
  EXPECT_TRUE(t.platform().window_record("main")->visible);
  auto events = t.events();
  // Exactly one event for each choice, in the order they were made.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "import-pick");
  EXPECT_EQ(events[0].target, "main");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_EQ(events[1].event, "open-uploads");
  EXPECT_EQ(events[1].target, "main");
}

TEST_F(Tray, OnlyAReleasedLeftClickShowsMain) {
  using platform::ClickPhase;
  using platform::MouseButton;
  make_main(false);
  build();
  for (auto click : {platform::TrayClick{MouseButton::kRight, ClickPhase::kUp},
                     platform::TrayClick{MouseButton::kLeft, ClickPhase::kDown},
                     platform::TrayClick{MouseButton::kLeft, ClickPhase::kDouble},
                     platform::TrayClick{MouseButton::kLeft, ClickPhase::kEnter},
                     platform::TrayClick{MouseButton::kMiddle, ClickPhase::kUp}}) {
    t.platform().tray_click(click);
    // Checked after each click, so a failure belongs to the click just sent.
    EXPECT_FALSE(t.platform().window_record("main")->visible);
  }
  t.platform().tray_click({MouseButton::kLeft, ClickPhase::kUp});
  EXPECT_TRUE(t.platform().window_record("main")->visible);
}

TEST_F(Tray, EmitToMainChecksTheName) {
  Status s;
  // The space makes the name invalid. The call returns an error and no event goes out.
  t.on_loop([&] { s = emit_to_main(t.app(), "bad name"); });
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(t.events().empty());
}

TEST(TrayIcon, MissingIconIsFatal) {
  // The threadsafe style runs the test anew in a fresh process rather than continuing from a fork,
  // which matters because the application uses threads. It is built inside the statement, so it
  // exists only in the process that is expected to exit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::TestApp t;
        t.platform().set_icon(std::nullopt);
        // The context is read-only to the program; only this test takes its icon away.
        const_cast<AppContext&>(t.app().context).default_icon.reset();
        t.on_loop([&] { (void)build_tray(t.app()); });
      },
      ::testing::ExitedWithCode(101), "app icon");
}

}  // namespace
}  // namespace kw
