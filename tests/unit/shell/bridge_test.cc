/*
 * Follows a page's call from the permission decision to the dispatcher or the event commands, and
 * tests the typed readers that take arguments out of a payload. page_call lets a test choose the
 * calling window, its address and whether the page is local, while service_call takes just a
 * command and its arguments. Refused calls must leave no trace, granted ones must find a
 * registered body, and emitted events are read back from t.events(). The argument rules at the end
 * need no application and build Args directly.
 */
#include "lib/bridge.h"

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "manifest/permissions.h"
#include "shell_fixture.h"

namespace kw {
namespace {

using platform::Reply;

class Bridge : public testing::ShellTest {};

TEST_F(Bridge, RefusedCallsNeverReachTheProgram) {
  struct Case {
    std::string window, url;
    bool local;
  };
  // Each row breaks one condition and meets the others: an ungranted window, http in place of
  // https, a subdomain, another port, a foreign page in a panel, and a local page in an ungranted
  // window.
  const std::vector<Case> refused = {
      {"other", "https://kestrelwing.app/garage", false},
      {"main", "http://kestrelwing.app/garage", false},
      {"main", "https://cdn.kestrelwing.app/garage", false},
      {"main", "https://kestrelwing.app:8443/garage", false},
      {"panel-x", "https://example.com/", false},
      {"popup", "", true},
  };
  for (const auto& c : refused) {
    auto r = page_call("set_watch", Json{{"on", false}}, c.window, c.url, c.local);
    ASSERT_EQ(r.kind, Reply::Kind::kError) << c.window << " " << c.url;
    EXPECT_EQ(r.error, "Command set_watch not allowed by ACL");
  }
  // The error text alone would not show that the command's body stayed idle; the absent settings
  // file is the second sign.
  EXPECT_FALSE(std::filesystem::exists(t.config_dir() + "/settings.json"));
  // Command names are compared with case, so Desktop_info is not desktop_info. Unknown names get
  // the same wording as refused ones.
  for (const std::string cmd : {"plugin:dialog|open", "plugin:window|close", "Desktop_info"}) {
    auto r = service_call(cmd);
    EXPECT_EQ(r.error, "Command " + cmd + " not allowed by ACL");
  }
}

TEST_F(Bridge, GrantedCallsReachTheDispatcher) {
  // The path plays no part in the decision, and a bare "panel-" label counts as a panel window.
  for (const auto& [window, url, local] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"main", "https://kestrelwing.app/garage", false},
           {"panel-x", "https://kestrelwing.app/s/x", false},
           {"panel-", "https://kestrelwing.app/", false},
           {"main", t.platform().local_url("/index.html"), true}}) {
    auto r = page_call("desktop_info", Json::object(), window, url, local);
    ASSERT_EQ(r.kind, Reply::Kind::kJson) << window << " " << url << " " << r.error;
    EXPECT_EQ(r.value["version"], "0.1.2");
  }
}

TEST_F(Bridge, EveryGrantedKeyIsAnsweredByABody) {
  // A key the table grants but nothing answers would reach the page as "not found".
  for (const auto& [key, grants] : t.context().permissions.allowed) {
    // The four event commands are skipped because they are not expected in kCommands or in the
    // registry.
    if (key == kEventListen || key == kEventUnlisten || key == kEventEmit || key == kEventEmitTo)
      continue;
    bool listed = false;
    for (const auto& c : kCommands) listed = listed || c.name == key;
    EXPECT_TRUE(listed) << key;
    EXPECT_NE(command_registry().find(key), nullptr) << key;
  }
  // Checks the other direction: a listed command needs a body even if the table does not grant it.
  for (const auto& c : kCommands) EXPECT_NE(command_registry().find(c.name), nullptr) << c.name;
}

TEST_F(Bridge, ListenHandsOutFreshIdsAndChecksTheName) {
  auto a = service_call(kEventListen, {{"event", "kept-changed"}, {"handler", 3}});
  auto b = service_call(kEventListen, {{"event", "drive-found"}});
  ASSERT_EQ(a.kind, Reply::Kind::kJson);
  ASSERT_TRUE(a.value.is_number_unsigned());
  EXPECT_NE(a.value, b.value);
  auto u = service_call(kEventUnlisten, {{"event", "kept-changed"}, {"eventId", a.value}});
  ASSERT_EQ(u.kind, Reply::Kind::kJson) << u.error;
  EXPECT_TRUE(u.value.is_null());
  // Without an eventId there is nothing to remove, and that is an error, not a silent success.
  EXPECT_EQ(service_call(kEventUnlisten, {{"event", "kept-changed"}}).kind, Reply::Kind::kError);
}

TEST_F(Bridge, EventNamesAreChecked) {
  // Between them these names use letters of both cases, digits, a hyphen, a slash, a colon and an
  // underscore.
  for (const std::string ok : {"a", "kept-changed", "my/ns:event_1", "X9"}) {
    EXPECT_EQ(service_call(kEventListen, {{"event", ok}}).kind, Reply::Kind::kJson) << ok;
  }
  // A dot, blanks, a newline, a non-ASCII letter and the empty name are refused, and so are values
  // that are not text. Listening and emitting must agree on this.
  for (const Json& bad :
       {Json(""), Json("a b"), Json("a.b"), Json("é"), Json("a\n"), Json(5), Json(nullptr)}) {
    EXPECT_EQ(service_call(kEventListen, {{"event", bad}}).kind, Reply::Kind::kError) << bad.dump();
    EXPECT_EQ(service_call(kEventEmit, {{"event", bad}}).kind, Reply::Kind::kError) << bad.dump();
  }
  // None of the refused emits may have reached the platform.
  EXPECT_TRUE(t.events().empty());
}

TEST_F(Bridge, EmitGoesToEveryPageOrToOneTarget) {
  ASSERT_EQ(service_call(kEventEmit, {{"event", "page-hello"}, {"payload", {{"n", 1}}}}).kind,
            Reply::Kind::kJson);
  ASSERT_EQ(service_call(kEventEmitTo, {{"target", "panel-a"}, {"event", "ping"}}).kind,
            Reply::Kind::kJson);
  auto events = t.events();
  ASSERT_EQ(events.size(), 2u);
  // An emit without a target is addressed to "*", which stands for every page.
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "page-hello");
  EXPECT_EQ(events[0].payload, (Json{{"n", 1}}));
  EXPECT_EQ(events[1].target, "panel-a");
  EXPECT_EQ(events[1].event, "ping");
  // A payload left out arrives as null, so the event itself is still sent.
  EXPECT_TRUE(events[1].payload.is_null());
  // A missing target is an error; the event must not fall back to going everywhere.
  EXPECT_EQ(service_call(kEventEmitTo, {{"event", "ping"}}).kind, Reply::Kind::kError);
}

TEST_F(Bridge, RawBytesRefuseArgumentsButNotArgumentFreeCommands) {
  // Raw bytes have no named members, so a command that reads arguments must fail. desktop_info
  // needs none and still answers.
  const platform::Payload raw = platform::Bytes{1, 2, 3};
  const std::string url = "https://kestrelwing.app/garage";
  EXPECT_EQ(page_call("set_watch", raw, "main", url).kind, Reply::Kind::kError);
  EXPECT_EQ(page_call(kEventListen, raw, "main", url).kind, Reply::Kind::kError);
  EXPECT_EQ(page_call("desktop_info", raw, "main", url).kind, Reply::Kind::kJson);
}

// The bridge's rules for reading page arguments.
TEST(ArgsRules, ByType) {
  enum class T { kText, kOptText, kBool, kOptBool, kU32, kOptU32, kU64, kOptF64 };
  struct Case {
    T type;
    Json value;  // the member "v"; a discarded value means "absent"
    bool ok;
  };
  // Null is itself a tested value, so absence needs a marker of its own.
  const Json absent = Json(Json::value_t::discarded);
  // For integers the JSON type counts, not just the value: 30.0 and 1e3 are whole but stored as
  // floating point, so they are refused. 4294967295 is the largest u32 and one more fails.
  // Optional readers accept null or absence but still refuse a wrong type, and opt_f64 takes
  // integers too.
  const std::vector<Case> cases = {
      {T::kText, "x", true},
      {T::kText, "", true},
      {T::kText, 1, false},
      {T::kText, nullptr, false},
      {T::kText, absent, false},
      {T::kOptText, nullptr, true},
      {T::kOptText, absent, true},
      {T::kOptText, false, false},
      {T::kBool, true, true},
      {T::kBool, 0, false},
      {T::kBool, "true", false},
      {T::kBool, nullptr, false},
      {T::kOptBool, absent, true},
      {T::kOptBool, 1, false},
      {T::kU32, 0, true},
      {T::kU32, 4294967295u, true},
      {T::kU32, 4294967296u, false},
      {T::kU32, -1, false},
      {T::kU32, 30.5, false},
      {T::kU32, 30.0, false},
      {T::kU32, "1", false},
      {T::kOptU32, absent, true},
      {T::kOptU32, -1, false},
      {T::kU64, 18446744073709551615u, true},
      {T::kU64, -5, false},
      {T::kU64, 1e3, false},
      {T::kU64, absent, false},
      {T::kOptF64, 30.5, true},
      {T::kOptF64, -1, true},
      {T::kOptF64, 7u, true},
      {T::kOptF64, absent, true},
      {T::kOptF64, "1", false},
  };
  for (const auto& c : cases) {
    // The extra member is present in each case and must not disturb the reading of "v".
    Json obj = {{"extra", "ignored"}};
    if (!c.value.is_discarded()) obj["v"] = c.value;
    const platform::Payload payload = obj;
    // payload is a named local, so it outlives the Args that reads from it.
    Args a(payload, "cmd");
    bool ok = true;
    try {
      // The values read are dropped; what counts is whether the reader throws.
      switch (c.type) {
        case T::kText:
          (void)a.text("v");
          break;
        case T::kOptText:
          (void)a.opt_text("v");
          break;
        case T::kBool:
          (void)a.boolean("v");
          break;
        case T::kOptBool:
          (void)a.opt_bool("v");
          break;
        case T::kU32:
          (void)a.u32("v");
          break;
        case T::kOptU32:
          (void)a.opt_u32("v");
          break;
        case T::kU64:
          (void)a.u64("v");
          break;
        case T::kOptF64:
          (void)a.opt_f64("v");
          break;
      }
    } catch (const ArgumentError&) {
      // Only ArgumentError means a refusal. Another exception would leave the loop and fail the
      // test.
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << static_cast<int>(c.type) << " " << c.value.dump();
  }
}

}  // namespace
}  // namespace kw
