/*
 * Drives the in-memory platform through the interfaces an application uses (loop, desktop,
 * windows, tray, bridge, events) and checks what it reports back. Most tests build a fresh
 * MemoryPlatform, act on it through accessors such as desktop() or windows(), and then read the
 * recorded state from the platform object or collect it through an Observer. An Observer sees what
 * happens after set_observer, so the point at which a test installs it decides what its list
 * holds. Failure switches and request calls on the platform stand in for the user and the
 * operating system.
 */
#include "platform/memory/memory_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace kw::memory {
namespace {

platform::Bytes bytes(const std::string& s) {
  return platform::Bytes(s.begin(), s.end());
}

platform::WindowSpec spec(const std::string& label, bool visible) {
  platform::WindowSpec s;
  s.label = label;
  s.visible = visible;
  return s;
}

// With the loop on its own thread, post_and_wait blocks the caller until the work is done, which
// is why the locals captured by reference can be read right after it. The nested call shows the
// other path: work waited for on the loop thread runs inline.
TEST(MemoryLoop, PostAndWaitRunsOnTheLoopAndInlineFromIt) {
  MemoryPlatform p;
  p.start_loop_thread();
  std::thread::id loop_id;
  bool nested_ran = false;
  p.post_and_wait([&] {
    loop_id = std::this_thread::get_id();
    EXPECT_TRUE(p.on_loop_thread());
    // Waiting for the loop from the loop itself must not deadlock.
    p.post_and_wait([&] { nested_ran = true; });
  });
  EXPECT_NE(loop_id, std::this_thread::get_id());
  EXPECT_TRUE(nested_ran);
  EXPECT_FALSE(p.on_loop_thread());
  p.stop_loop_thread();
}

// Two tasks and a quit are queued before the loop exists. run_loop first calls its own function,
// which adds 1, then takes the queue in order: 2 is added, quit(7) ends the loop, and 3 is
// dropped. The code given to quit becomes the result of run_loop.
TEST(MemoryLoop, PostedWorkRunsInOrderAndQuitEndsTheLoopWithItsCode) {
  MemoryPlatform p;
  std::vector<int> seen;
  p.post([&] { seen.push_back(2); });
  p.post([&] { p.quit(7); });
  p.post([&] { seen.push_back(3); });  // after quit: never runs
  const int code = p.run_loop([&] { seen.push_back(1); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// While such work runs, on_loop_thread() answers true although no loop was started, so code that
// checks for the loop thread behaves the same in both setups.
TEST(MemoryLoop, WithoutALoopWaitedWorkRunsInPlace) {
  MemoryPlatform p;
  bool on_loop = false;
  p.post_and_wait([&] { on_loop = p.on_loop_thread(); });
  EXPECT_TRUE(on_loop);
}

TEST(MemoryProtect, RoundTripsAndHidesThePlainBytes) {
  MemoryPlatform p;
  platform::Desktop& d = p.desktop();
  const std::string secret = "token-XYZ-123";
  auto sealed = d.protect(bytes(secret));
  ASSERT_TRUE(sealed.ok());
  const std::string sealed_text(sealed->begin(), sealed->end());
  EXPECT_EQ(sealed_text.find(secret), std::string::npos);
  auto plain = d.unprotect(*sealed);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, bytes(secret));

  // Text that protect did not produce is refused, including the plain secret itself. The kwmem1:
  // prefix alone is not enough to pass.
  for (const std::string bad : {"token-XYZ-123", "kwmem1:abc", "kwmem1:zz", ""})
    EXPECT_FALSE(d.unprotect(bytes(bad)).ok()) << bad;
  // Empty input is a valid secret. As unprotect refuses the empty text above, the sealed form of
  // nothing cannot itself be empty.
  auto empty = d.unprotect(*d.protect({}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The close hook returns true to keep a window. Both requests are reported as close-request first;
// then main stays and panel-a is destroyed.
TEST(MemoryWindows, CloseRequestAsksTheHookAndDestroysOnlyWhenNotKept) {
  MemoryPlatform p;
  std::vector<std::string> ops;
  Observer o;
  o.on_window_op = [&](const std::string& l, const std::string& op) {
    ops.push_back(l + ":" + op);
  };
  p.set_observer(o);
  platform::Windows& w = p.windows();
  ASSERT_TRUE(w.create_window(spec("main", false)).ok());
  ASSERT_TRUE(w.create_window(spec("panel-a", true)).ok());
  // A label can be in use once. The refused second main leaves no create entry in ops and does not
  // make the hidden window visible.
  EXPECT_FALSE(w.create_window(spec("main", true)).ok());
  w.set_close_hook([](const std::string& label) { return label == "main"; });
  p.request_close("main");
  p.request_close("panel-a");
  EXPECT_EQ(w.list_windows(), std::vector<std::string>{"main"});
  EXPECT_EQ(ops, (std::vector<std::string>{"main:create", "panel-a:create", "main:close-request",
                                           "panel-a:close-request", "panel-a:destroy"}));
  EXPECT_FALSE(*w.is_visible("main"));
  // Asking about a destroyed window is an error, not a plain false.
  EXPECT_FALSE(w.is_visible("panel-a").ok());
}

// Width and height are limited separately: a request for 500 x 700 with a minimum of 900 x 600
// gives 900 x 700.
TEST(MemoryWindows, SizeNeverGoesBelowTheMinimum) {
  MemoryPlatform p;
  platform::Windows& w = p.windows();
  auto s = spec("main", true);
  s.width = 1440;
  s.height = 900;
  s.min_width = 900;
  s.min_height = 600;
  ASSERT_TRUE(w.create_window(s).ok());
  EXPECT_EQ(w.inner_size("main")->width, 1440u);
  ASSERT_TRUE(w.set_size("main", {500, 700}).ok());
  EXPECT_EQ(w.inner_size("main")->width, 900u);
  EXPECT_EQ(w.inner_size("main")->height, 700u);
}

TEST(MemoryTray, MenuChoiceTogglesACheckEntryBeforeTheHandler) {
  MemoryPlatform p;
  // The optional tells a handler that never ran (empty) from one that saw the mark off (false).
  // The entry starts checked, so the click must have cleared it before on_menu is called.
  std::optional<bool> mark_in_handler;
  platform::TraySpec spec;
  spec.menu = {{platform::MenuEntry::Kind::kCheck, "watch", "Watch", true},
               {platform::MenuEntry::Kind::kPlain, "quit", "Quit", false}};
  spec.on_menu = [&](const std::string& id) {
    if (id == "watch") mark_in_handler = *p.tray().is_checked("watch");
  };
  ASSERT_TRUE(p.tray().create_tray(spec).ok());
  p.tray_menu("watch");
  EXPECT_EQ(mark_in_handler, false);
  std::vector<std::string> texts;
  Observer o;
  o.on_tray_text = [&](const std::string& id, const std::string& t) {
    texts.push_back(id + "=" + t);
  };
  p.set_observer(o);
  EXPECT_TRUE(p.tray().set_text("quit", "Leave").ok());
  // An unknown entry id fails and reports no text, so the observer's list holds just the change to
  // quit.
  EXPECT_FALSE(p.tray().set_text("nope", "x").ok());
  EXPECT_EQ(texts, std::vector<std::string>{"quit=Leave"});
}

TEST(MemoryTray, FailingTrayIsNotCreated) {
  MemoryPlatform p;
  p.set_tray_fails(true);
  EXPECT_FALSE(p.tray().create_tray({}).ok());
  EXPECT_FALSE(p.tray_created());
}

TEST(MemoryDesktop, SwitchesMakeServicesFail) {
  MemoryPlatform p;
  platform::Desktop& d = p.desktop();
  EXPECT_TRUE(d.notify("t", "b").ok());
  // A failing notification is not recorded, so the count stays at the one that succeeded.
  p.set_notifications_fail(true);
  EXPECT_FALSE(d.notify("t2", "b2").ok());
  EXPECT_EQ(p.notifications().size(), 1u);

  EXPECT_TRUE(d.enable_autostart().ok());
  EXPECT_TRUE(*d.autostart_is_enabled());
  // The switch makes the calls fail without touching the stored state. The platform's own
  // autostart_enabled() still reads it and shows that the failed disable changed nothing.
  p.set_autostart_fails(true);
  EXPECT_FALSE(d.autostart_is_enabled().ok());
  EXPECT_FALSE(d.disable_autostart().ok());
  EXPECT_TRUE(p.autostart_enabled());

  p.set_next_pick("/x");
  EXPECT_EQ(d.pick_folder("Pick"), "/x");
  // The title is recorded even when no answer is waiting and the pick comes back empty, as a
  // cancelled dialog would.
  EXPECT_EQ(d.pick_folder("Again"), std::nullopt);  // one answer per pick
  EXPECT_EQ(p.last_pick_title(), "Again");

  EXPECT_EQ(d.app_icon()->width, 32u);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(d.app_icon()->rgba.size(), 32u * 32u * 4u);
}

TEST(MemoryDesktop, SecondInstanceIsHandedToTheFirst) {
  MemoryPlatform p;
  int calls = 0;
  auto role = p.desktop().claim_single_instance("id", [&] { ++calls; });
  EXPECT_EQ(role, platform::InstanceRole::kPrimary);
  // The first instance's callback takes no parameters, so the arguments and folder of the second
  // start do not reach it.
  p.second_instance({"prog", "--hidden"}, "/tmp");
  EXPECT_EQ(calls, 1);

  MemoryPlatform q;
  q.set_is_second_instance(true);
  EXPECT_EQ(q.desktop().claim_single_instance("id", nullptr), platform::InstanceRole::kSecondary);
}

TEST(MemoryBridge, InvocationWithoutHandlerIsAnsweredWithAnError) {
  MemoryPlatform p;
  // get() below blocks until respond is called, so an invocation left without an answer would hang
  // here rather than fail.
  std::promise<platform::Reply> reply;
  platform::Invocation inv;
  inv.command = "x";
  inv.respond = [&](platform::Reply r) { reply.set_value(std::move(r)); };
  p.invoke(std::move(inv));
  EXPECT_EQ(reply.get_future().get().kind, platform::Reply::Kind::kError);
}

}  // namespace
}  // namespace kw::memory

namespace kw::memory {
namespace {

// emit_json_text keeps the text exactly as given in payload_text and also offers it parsed in
// payload. emit fills payload alone, so an empty payload_text tells a reader to use payload.
TEST(MemoryEvents, TextPayloadKeepsItsFieldOrder) {
  MemoryPlatform p;
  std::vector<EmittedEvent> seen;
  Observer o;
  o.on_event = [&](const EmittedEvent& e) { seen.push_back(e); };
  p.set_observer(o);
  p.emit_json_text("main", "drive-found", R"({"root":"/r","label":"L","files":[]})");
  p.emit("*", "kept-changed", Json{{"b", 1}, {"a", 2}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].payload_text, R"({"root":"/r","label":"L","files":[]})");
  EXPECT_EQ(seen[0].payload["label"], "L");
  EXPECT_TRUE(seen[1].payload_text.empty());
  EXPECT_EQ(p.events().size(), 2u);
}

}  // namespace
}  // namespace kw::memory
