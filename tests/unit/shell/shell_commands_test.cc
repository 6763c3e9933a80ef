/*
 * Calls the shell commands by name with JSON arguments and checks both the reply and what the
 * memory platform recorded. Commands with nothing to return reply JSON null. Failures are treated
 * differently: a desktop that cannot show a notification or a missing main window still gets a
 * normal reply, while a refused start-at-login change comes back as an error. The platform's
 * failure switches are set before the call they should affect.
 */
#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "shell_fixture.h"

namespace kw {
namespace {

using platform::Reply;

class ShellCommands : public testing::ShellTest {};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ShellCommands, NotifyCutsTitleAndBodyByCharacters) {
  struct Case {
    std::string title, body, shown_title, shown_body;
  };
  const std::string e = "\xC3\xA9", emoji = "\xF0\x9F\x8F\x81";
  // Limits are 80 characters for the title and 200 for the body, not bytes. An e here takes 2
  // bytes and an emoji 4, so 81 of the first shrink from 162 to 160 bytes and 201 of the second
  // from 804 to 800. Texts exactly at the limit stay whole.
  const std::vector<Case> cases = {
      {repeat("t", 85), repeat("b", 205), repeat("t", 80), repeat("b", 200)},
      {repeat(e, 80), repeat(e, 200), repeat(e, 80), repeat(e, 200)},
      {repeat(e, 81), repeat(emoji, 201), repeat(e, 80), repeat(emoji, 200)},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = t.call("notify", {{"title", c.title}, {"body", c.body}});
    ASSERT_EQ(r.kind, Reply::Kind::kJson);
    EXPECT_TRUE(r.value.is_null());
    auto n = t.notifications();
    ASSERT_FALSE(n.empty());
    // The recorded notifications pile up over the loop, so the newest one belongs to this case.
    EXPECT_EQ(n.back().title, c.shown_title);
    EXPECT_EQ(n.back().body, c.shown_body);
  }
}

TEST_F(ShellCommands, NotifyNeedsBothTextsAndIgnoresAFailingDesktop) {
  for (const Json& args : {Json{{"body", "b"}}, Json{{"title", nullptr}, {"body", "b"}},
                           Json{{"title", "t"}}, Json{{"title", 1}, {"body", "b"}}}) {
    EXPECT_EQ(t.call("notify", args).kind, Reply::Kind::kError) << args.dump();
  }
  // None of the refused calls reached the desktop, not even those with one valid text.
  EXPECT_TRUE(t.notifications().empty());
  t.platform().set_notifications_fail(true);
  auto r = t.call("notify", {{"title", "t"}, {"body", "b"}, {"extra", 1}});
  EXPECT_EQ(r.kind, Reply::Kind::kJson);
  EXPECT_TRUE(r.value.is_null());
}

TEST_F(ShellCommands, DesktopInfoHasSixKeysInByteOrder) {
  t.platform().set_device_name(std::string("RIG-PC"));
  t.app().state.watch.set(true);
  auto r = t.call("desktop_info");
  ASSERT_EQ(r.kind, Reply::Kind::kJson);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(
      r.value.dump(),
      R"({"autostart":false,"device":"RIG-PC","kept":true,"update":null,"version":"0.1.2","watch":true})");
}

TEST_F(ShellCommands, DesktopInfoFallbacksAndTheWaitingUpdate) {
  t.platform().set_device_name(std::nullopt);
  // The failing query is reported as false rather than failing the whole command.
  t.platform().set_autostart_fails(true);
  updates::PendingUpdate pending;
  pending.description.version = "0.2.0";
  t.app().state.pending_update.set(pending);
  auto r = t.call("desktop_info");
  EXPECT_EQ(r.value["device"], "this PC");
  EXPECT_EQ(r.value["autostart"], false);
  EXPECT_EQ(r.value["update"].dump(), R"({"notes":null,"version":"0.2.0"})");
  pending.description.notes = "Faster uploads";
  t.app().state.pending_update.set(pending);
  EXPECT_EQ(t.call("desktop_info").value["update"].dump(),
            R"({"notes":"Faster uploads","version":"0.2.0"})");
  // The fallback name is only for a device without a name; an empty one is passed on as it is.
  t.platform().set_device_name(std::string(""));
  EXPECT_EQ(t.call("desktop_info").value["device"], "");
}

TEST_F(ShellCommands, SetAutostartSwitchesTheEntryAndRepliesTheRefusal) {
  EXPECT_TRUE(t.call("set_autostart", {{"on", true}}).value.is_null());
  EXPECT_TRUE(t.platform().autostart_enabled());
  // Switching on what is already on is no error.
  EXPECT_TRUE(t.call("set_autostart", {{"on", true}}).value.is_null());
  EXPECT_EQ(t.call("desktop_info").value["autostart"], true);
  EXPECT_TRUE(t.call("set_autostart", {{"on", false}}).value.is_null());
  EXPECT_FALSE(t.platform().autostart_enabled());
  t.platform().set_autostart_fails(true);
  auto r = t.call("set_autostart", {{"on", true}});
  ASSERT_EQ(r.kind, Reply::Kind::kError);
  EXPECT_EQ(r.error, "the start-at-login entry could not be written");
  EXPECT_EQ(t.call("set_autostart", {{"on", "yes"}}).kind, Reply::Kind::kError);
}

TEST_F(ShellCommands, ShowMainShowsAndAlwaysRequestsAttention) {
  make_main(false);
  EXPECT_TRUE(t.call("show_main").value.is_null());
  auto w = t.platform().window_record("main");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->attention_requests, 1);
  EXPECT_TRUE(t.call("show_main").value.is_null());
  // The window is already visible and focused by now, yet the count still rises from 1 to 2.
  EXPECT_EQ(t.platform().window_record("main")->attention_requests, 2);
}

TEST_F(ShellCommands, ShowMainWithoutAMainWindowStillReplies) {
  auto r = t.call("show_main");
  EXPECT_EQ(r.kind, Reply::Kind::kJson);
  EXPECT_TRUE(r.value.is_null());
}

}  // namespace
}  // namespace kw
