/*
 * Tests the permission table, from building it out of a service origin to judging single calls,
 * and then the application context that carries such a table. A call passes when its command is in
 * the table and one of the grants fits both the window label and the page. A page fits either by
 * its local flag or by the scheme, host and port of its address. The tables are built afresh in
 * each test, and check_permission is asked with a caller made of window, address and flag.
 */
#include "manifest/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/dispatcher.h"
#include "manifest/app_context.h"

namespace kw {
namespace {

const std::string kOrigin = "https://kestrelwing.app";

PermissionTable table() {
  auto t = build_permission_table(kOrigin);
  EXPECT_TRUE(t.ok());
  return *t;
}

TEST(PermissionTable, GrantsExactlyTheOwnAndEventBridgeCommandsTwiceEach) {
  auto t = table();
  // Built from kCommands and the four event commands, so a command without a grant and a grant
  // without a command both show up as a difference.
  std::set<std::string> expected;
  for (const auto& c : kCommands) expected.insert(std::string(c.name));
  for (const char* k : {kEventListen, kEventUnlisten, kEventEmit, kEventEmitTo}) expected.insert(k);
  std::set<std::string> keys;
  std::size_t grants = 0;
  for (const auto& [key, list] : t.allowed) {
    keys.insert(key);
    grants += list.size();
    // Stops before list[0] and list[1] are read if the count is wrong. The local grant comes
    // first, the remote one second.
    ASSERT_EQ(list.size(), 2u) << key;
    EXPECT_TRUE(list[0].local) << key;
    EXPECT_FALSE(list[1].local) << key;
    ASSERT_TRUE(list[1].remote.has_value()) << key;
    EXPECT_EQ(list[1].remote->scheme, "https");
    EXPECT_EQ(list[1].remote->host, "kestrelwing.app");
    // The origin names no port, so the https default of 443 has to be filled in.
    EXPECT_EQ(list[1].remote->port, 443);
    for (const auto& g : list)
      EXPECT_EQ(g.window_labels, (std::vector<std::string>{"main", "panel-*"}));
  }
  EXPECT_EQ(keys, expected);
  // 21 commands of the program and 4 event commands make 25 keys, and two grants each make 50. The
  // fixed numbers also catch a change in kCommands, which the comparison of sets would follow.
  EXPECT_EQ(keys.size(), 25u);
  EXPECT_EQ(grants, 50u);
}

enum class Page { kLocal, kService, kServiceHttp, kSubDomain, kOtherPort, kForeign };

// Apart from the local page, the addresses vary the granted service page in scheme, subdomain,
// port or the whole host, so a wrong pass points to the part that was not compared.
PageCaller caller(const std::string& window, Page page) {
  switch (page) {
    case Page::kLocal:
      return {window, "kw://localhost/index.html", true};
    case Page::kService:
      return {window, "https://kestrelwing.app/garage?x=1#top", false};
    case Page::kServiceHttp:
      return {window, "http://kestrelwing.app/garage", false};
    case Page::kSubDomain:
      return {window, "https://www.kestrelwing.app/garage", false};
    case Page::kOtherPort:
      return {window, "https://kestrelwing.app:8443/garage", false};
    case Page::kForeign:
      return {window, "https://example.com/garage", false};
  }
  // Reached only by a value outside the enumerators; it gives the function a result on that path
  // too.
  return {};
}

TEST(PermissionTable, MatrixOfWindowsPagesAndCommands) {
  auto t = table();
  const std::vector<std::string> windows = {"main",  "panel-x", "panel-",
                                            "other", "Main",    "xpanel-a"};
  const std::vector<Page> pages = {Page::kLocal,     Page::kService,   Page::kServiceHttp,
                                   Page::kSubDomain, Page::kOtherPort, Page::kForeign};
  const std::vector<std::string> commands = {"pick_and_scan",
                                             "desktop_info",
                                             kEventListen,
                                             kEventEmitTo,
                                             "unknown",
                                             "plugin:dialog|open",
                                             "plugin:notification|notify",
                                             "plugin:window|close",
                                             "Desktop_info",
                                             "desktop_info "};
  for (const auto& w : windows)
    for (Page p : pages)
      for (const auto& cmd : commands) {
        // rfind with position 0 tests for a prefix, so "xpanel-a" fails although it contains
        // "panel-". The rules for windows and pages are restated by hand here, so the table is not
        // checked against itself.
        const bool window_ok = w == "main" || w.rfind("panel-", 0) == 0;
        const bool page_ok = p == Page::kLocal || p == Page::kService;
        // Only an exact key counts: "Desktop_info" and "desktop_info " with its trailing blank are
        // not in the table.
        const bool command_ok = t.allowed.count(cmd) == 1;
        auto s = check_permission(t, cmd, caller(w, p));
        EXPECT_EQ(s.ok(), window_ok && page_ok && command_ok)
            << w << " " << static_cast<int>(p) << " " << cmd;
        if (!s.ok()) {
          // The text is the same whether the window, the page or the command was at fault.
          EXPECT_EQ(s.error_text(), "Command " + cmd + " not allowed by ACL");
        }
      }
}

TEST(PermissionTable, RemoteGrantComparesSchemeHostAndPortOnly) {
  auto t = table();
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://kestrelwing.app", true},
      {"https://kestrelwing.app/", true},
      {"https://KestrelWing.APP/s/panel?q#f", true},
      {"HTTPS://kestrelwing.app/garage", true},
      {"https://kestrelwing.app:443/garage", true},
      {"https://user@kestrelwing.app/garage", true},
      {"https://kestrelwing.app:444/garage", false},
      {"https://kestrelwing.app.evil.com/garage", false},
      {"https://kestrelwing.app@evil.com/garage", false},
      {"https://evil.com/?https://kestrelwing.app/", false},
      {"https://evil.com\\@kestrelwing.app/", false},
      // What follows the authority does not change the origin, whatever it holds.
      {"https://kestrelwing.app/garage?p=C:\\Users", true},
      {"https://kestrelwing.app/garage#a\\b", true},
      {"https://kestrelwing.app?q=a b\tc", true},
      {"https://kestrelwing.app/s/a\\b c", true},
      // A backslash, blank or control character in the scheme or authority stays refused.
      {"https://kestrelwing.app\\@evil.example/", false},
      {"https://evil.example\\.kestrelwing.app/", false},
      {"https://kestrelwing.app\\/garage", false},
      {"https://kestrelwing.app /garage", false},
      {" https://kestrelwing.app/garage", false},
      {"https://kestrel\x01wing.app/garage", false},
      {"https://evil.example/#https://kestrelwing.app/", false},
      {"https://evil.example?https://kestrelwing.app/", false},
      {"wss://kestrelwing.app/", false},
      {"kestrelwing.app/garage", false},
      {"", false},
      {"not a url", false},
  };
  // The window and the command are granted in each row, so the address alone decides.
  for (const auto& c : cases)
    EXPECT_EQ(check_permission(t, "notify", {"main", c.url, false}).ok(), c.ok) << c.url;
}

TEST(PermissionTable, LocalPageMatchesOnlyByItsFlag) {
  auto t = table();
  // The flag is enough even with an empty address, while an address that looks local does not
  // count without it.
  EXPECT_TRUE(check_permission(t, "notify", {"main", "", true}).ok());
  EXPECT_FALSE(check_permission(t, "notify", {"main", "kw://localhost/index.html", false}).ok());
}

TEST(PermissionTable, LoopbackOriginNamesItsPort) {
  // The port belongs to the origin: 8124 is refused, and an address without a port means 80 for
  // http, not 8123.
  auto t = build_permission_table("http://127.0.0.1:8123");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(check_permission(*t, "notify", {"main", "http://127.0.0.1:8123/garage", false}).ok());
  EXPECT_FALSE(
      check_permission(*t, "notify", {"main", "http://127.0.0.1:8124/garage", false}).ok());
  EXPECT_FALSE(check_permission(*t, "notify", {"main", "http://127.0.0.1/garage", false}).ok());
}

TEST(PermissionTable, OriginThatIsNotSchemeAndHostDoesNotBuild) {
  // An origin may hold only a scheme, a host and perhaps a port. A path, query, user part or
  // fragment makes the build fail instead of being dropped.
  for (const std::string bad : {"", "kestrelwing.app", "https://", "https://h/path", "https://h?q",
                                "https://u@h", "https://h#f"})
    EXPECT_FALSE(build_permission_table(bad).ok()) << bad;
}

TEST(GlobMatch, StarMatchesAnyRun) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The whole text has to match, so "main" does not match "mainx". A star may stand for nothing,
  // as in "panel-". For "a*b*c" on "aXbYbZc" the stars can take X and YbZ; on "aXbYb" no c is left
  // for the end of the pattern.
  for (const Case c : {Case{"panel-*", "panel-", true}, Case{"panel-*", "panel-abc", true},
                       Case{"panel-*", "panel", false}, Case{"panel-*", "xpanel-a", false},
                       Case{"main", "main", true}, Case{"main", "mainx", false},
                       Case{"*", "", true}, Case{"a*b*c", "aXbYbZc", true},
                       Case{"a*b*c", "aXbYb", false}, Case{"", "", true}, Case{"", "a", false}})
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(AppContext, IdentityWindowAndUpdater) {
  // Empty options give the built-in origin and update key.
  auto c = build_app_context({});
  ASSERT_TRUE(c.ok()) << c.error_text();
  EXPECT_EQ(c->service_origin, "https://kestrelwing.app");
  EXPECT_EQ(c->identity.product_name, "KestrelWing");
  EXPECT_EQ(c->identity.identifier, "app.kestrelwing.desktop");
  EXPECT_EQ(c->identity.version_text, "0.1.2");
  // The numeric parts must agree with the version text 0.1.2 checked above.
  EXPECT_EQ(c->identity.version.major, 0u);
  EXPECT_EQ(c->identity.version.minor, 1u);
  EXPECT_EQ(c->identity.version.patch, 2u);
  EXPECT_EQ(c->identity.description, "KestrelWing for Windows");
  EXPECT_EQ(c->identity.authors, "");
  EXPECT_EQ(c->identity.short_name, "kestrelwing");
  EXPECT_EQ(c->main_window.label, "main");
  EXPECT_EQ(c->main_window.page, "/index.html");
  EXPECT_EQ(c->main_window.title, "KestrelWing");
  EXPECT_EQ(c->main_window.width, 1440);
  EXPECT_EQ(c->main_window.height, 900);
  EXPECT_EQ(c->main_window.min_width, 900);
  EXPECT_EQ(c->main_window.min_height, 600);
  // The window starts hidden, so something has to show it later.
  EXPECT_FALSE(c->main_window.visible);
  // The update address is the service origin followed by /desktop/latest.json; the next test shows
  // it moving with the origin.
  EXPECT_EQ(c->updater.endpoints,
            std::vector<std::string>{"https://kestrelwing.app/desktop/latest.json"});
  EXPECT_EQ(c->updater.pubkey.size(), 152u);
  EXPECT_EQ(c->updater.install_mode, "passive");
  EXPECT_FALSE(c->default_icon.has_value());
  EXPECT_EQ(c->permissions.allowed.size(), 25u);
}

TEST(AppContext, OverriddenOriginKeepsTheIdentifier) {
  // The first option replaces the origin, the second the update key.
  auto c = build_app_context({"http://127.0.0.1:9000", "PUBKEY"});
  ASSERT_TRUE(c.ok());
  // The identifier does not come from the origin, so it stays the same under another one.
  EXPECT_EQ(c->identity.identifier, "app.kestrelwing.desktop");
  EXPECT_EQ(c->updater.endpoints,
            std::vector<std::string>{"http://127.0.0.1:9000/desktop/latest.json"});
  EXPECT_EQ(c->updater.pubkey, "PUBKEY");
  EXPECT_TRUE(
      check_permission(c->permissions, "notify", {"main", "http://127.0.0.1:9000/x", false}).ok());
  // The override takes the place of the built-in origin and is not added to it, so the usual
  // address loses its grant.
  EXPECT_FALSE(
      check_permission(c->permissions, "notify", {"main", "https://kestrelwing.app/x", false})
          .ok());
}

TEST(AppContext, BadOverriddenOriginFailsTheBuild) {
  // An unusable origin fails the whole context instead of giving one without remote grants.
  EXPECT_FALSE(build_app_context({"not an origin", std::nullopt}).ok());
}

}  // namespace
}  // namespace kw
