/*
 * Drives the open_panel and panel_layout commands through the dispatcher and reads the outcome
 * from the in-memory platform's window records. A panel opened by name gets the window label
 * "panel-" plus that name, so tests open by name and look up by label. The cases cover argument
 * types, names, paths, address encoding, size and position, and reopening. Numeric helpers such as
 * panel_coordinate are also called directly for values at the edges of their range. Direct calls
 * to the windows service go through on_loop.
 */
#include "lib/panels.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "support/test_app.h"

namespace kw {
namespace {

using platform::Json;
using platform::Reply;
using testing::TestApp;

class PanelsTest : public ::testing::Test {
 protected:
  Reply open(Json args) { return t.call("open_panel", std::move(args)); }
  // A window that does not exist is reported as a failure and replaced by an empty record, so
  // callers can read fields without testing the optional.
  memory::WindowRecord record(const std::string& label) {
    auto r = t.platform().window_record(label);
    EXPECT_TRUE(r.has_value()) << label;
    return r.value_or(memory::WindowRecord{});
  }
  // ASSERT_TRUE returns from the lambda alone, so a failure here is recorded but the calling test
  // goes on.
  void create_main() {
    t.on_loop([&] {
      platform::WindowSpec main;
      main.label = "main";
      main.url = "kwapp://localhost/index.html";
      ASSERT_TRUE(t.platform().windows().create_window(main).ok());
    });
  }
  // GoogleTest builds a new fixture for each test, so windows opened in one test are gone in the
  // next.
  TestApp t;
};

TEST_F(PanelsTest, NamesAreCheckedBeforePaths) {
  struct Case {
    std::string name;
    // The length limit lies between 24 and 25 characters. Letters, digits and hyphens pass; an
    // underscore, a blank and a non-ASCII letter do not.
    bool ok;
  } cases[] = {
      {"a", true},           {std::string(24, 'x'), true},  {"Lap-Times-2", true},
      {"", false},           {std::string(25, 'x'), false}, {"with_underscore", false},
      {"with space", false}, {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_panel_name(c.name), c.ok) << c.name;
    // A bad path beside a bad name still gets the name's error.
    if (!c.ok) {
      EXPECT_EQ(open({{"name", c.name}, {"path", "/x"}}).error, "Bad panel name");
    }
  }
}

TEST_F(PanelsTest, PathsStayBelowTheServicePanelFolder) {
  // The check looks at the text and is stricter than resolving the path would be: "/s/..x" names
  // no parent folder, yet it is refused along with "/s/a/../b". The prefix needs its closing slash
  // and its lower case.
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"/s/", true},
      {"/s/x?y=1", true},
      {"/s/laps/12#t", true},
      {"/s", false},
      {"/S/x", false},
      {"/s/a/../b", false},
      {"/s/..x", false},
      {"/s//x", false},
      {"s/x", false},
      // A URL parser reads these as a dot segment or a "/", so the page would land elsewhere.
      {"/s/%2e%2e/garage", false},
      {"/s/%2E./x", false},
      {"/s/\\x", false},
      {"/s/a\tb", false},
      {"/s/a\x7f", false},
  };
  for (const auto& c : cases) {
    // The name is valid throughout, so an error can only come from the path. After the first good
    // path the panel is open, and later ones navigate it.
    const Reply r = open({{"name", "p"}, {"path", c.path}});
    if (c.ok)
      EXPECT_EQ(r.kind, Reply::Kind::kJson) << c.path << ": " << r.error;
    else
      EXPECT_EQ(r.error, "Bad panel address") << c.path;
  }
}

TEST_F(PanelsTest, AddressesArePercentEncodedAsUrlSyntaxDoes) {
  struct Case {
    const char* path;
    // A single quote in the query becomes %27, and bytes outside ASCII are encoded one by one, so
    // the two bytes of é give %C3%A9. An existing sequence such as %20 is not encoded a second
    // time, and the later ? and # signs pass unchanged.
    const char* url_tail;
  } cases[] = {
      {"/s/a b", "/s/a%20b"},
      {"/s/x?q=a b&c='d'#f g", "/s/x?q=a%20b&c=%27d%27#f%20g"},
      {"/s/{\"<>`}", "/s/%7B%22%3C%3E%60%7D"},
      {"/s/caf\xc3\xa9", "/s/caf%C3%A9"},
      {"/s/already%20encoded?x=%41", "/s/already%20encoded?x=%41"},
      {"/s/q?a?b#c#d", "/s/q?a?b#c#d"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(open({{"name", "enc"}, {"path", c.path}}).kind, Reply::Kind::kJson) << c.path;
    EXPECT_EQ(record("panel-enc").url, t.context().service_origin + c.url_tail) << c.path;
  }
}

TEST_F(PanelsTest, ArgumentsOfTheWrongTypeAreRefusedBeforeAnythingHappens) {
  // A missing name or path is refused like a wrong type, x given as text is not converted, and the
  // number 1 does not count as true.
  for (const Json& args : {Json{{"path", "/s/x"}}, Json{{"name", "p"}},
                           Json{{"name", "p"}, {"path", "/s/x"}, {"x", "10"}},
                           Json{{"name", "p"}, {"path", "/s/x"}, {"fullscreen", 1}}}) {
    const Reply r = open(args);
    EXPECT_EQ(r.kind, Reply::Kind::kError) << args.dump();
    // Sets the type error apart from the rule on names: a missing name is not treated as an empty
    // one.
    EXPECT_NE(r.error, "Bad panel name");
  }
  // Three of the calls named p, so this shows that the refusal came before a window was made.
  EXPECT_FALSE(t.platform().window_record("panel-p").has_value());
}

TEST_F(PanelsTest, NewPanelGetsItsTitleUrlAndLogicalSizeAndIsShownAndFocused) {
  ASSERT_EQ(open({{"name", "laps"}, {"path", "/s/laps?id=3"}}).kind, Reply::Kind::kJson);
  auto w = record("panel-laps");
  EXPECT_EQ(w.url, t.context().service_origin + "/s/laps?id=3");
  EXPECT_EQ(w.title, "KestrelWing \u00b7 laps");
  // No size was given, so these are the defaults of a new panel.
  EXPECT_EQ(w.inner_size.width, 1100u);
  EXPECT_EQ(w.inner_size.height, 720u);
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);

  // A width alone shapes a new panel and resizes nothing afterwards.
  ASSERT_EQ(open({{"name", "narrow"}, {"path", "/s/n"}, {"w", 640.7}}).kind, Reply::Kind::kJson);
  // The fraction is cut, not rounded: 640.7 gives 640. The height that was not given keeps its
  // default.
  EXPECT_EQ(record("panel-narrow").inner_size.width, 640u);
  EXPECT_EQ(record("panel-narrow").inner_size.height, 720u);
}

TEST_F(PanelsTest, PositionAndSizeAreClampedPhysicalPixels) {
  ASSERT_EQ(
      open({{"name", "p"}, {"path", "/s/p"}, {"x", 1e12}, {"y", -12.9}, {"w", -5}, {"h", 300.9}})
          .kind,
      Reply::Kind::kJson);
  // Fractions are cut towards zero, so -12.9 gives -12 and 300.9 gives 300. The x of 1e12 stops at
  // the largest 32-bit value, and a negative width becomes 0.
  auto w = record("panel-p");
  EXPECT_EQ(w.position.x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(w.position.y, -12);
  EXPECT_EQ(w.inner_size.width, 0u);
  EXPECT_EQ(w.inner_size.height, 300u);

  // Converting a double that does not fit the integer type is undefined in C++, so the limits, and
  // 0 for NaN, have to be settled before the cast.
  EXPECT_EQ(panel_coordinate(-1e300), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(panel_coordinate(std::nan("")), 0);
  EXPECT_EQ(panel_extent(1e300), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(panel_extent(std::nan("")), 0u);
}

TEST_F(PanelsTest, NewPanelSizesOutsideTheRangeAreClampedBeforeAnyConversion) {
  // The largest width is 4294967295. The just-over row is one more, which a double holds exactly,
  // so it tests the bound itself.
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    double given;
    std::uint32_t width;
  } cases[] = {
      {"negative", -5, 0u},  {"hugely-negative", -1e300, 0u},
      {"huge", 1e300, kMax}, {"just-over", 4294967296.0, kMax},
      {"tiny", 1e-300, 0u},  {"zero", 0, 0u},
  };
  // A width alone sizes the new window and nothing is resized afterwards; both alone too.
  for (const auto& c : cases) {
    ASSERT_EQ(open({{"name", c.name}, {"path", "/s/p"}, {"w", c.given}}).kind, Reply::Kind::kJson);
    EXPECT_EQ(record(std::string("panel-") + c.name).inner_size.width, c.width) << c.name;
    // A name of its own makes this another new window; under c.name the call would only reopen the
    // panel sized by width.
    const std::string tall = std::string(c.name) + "-h";
    ASSERT_EQ(open({{"name", tall}, {"path", "/s/p"}, {"h", c.given}}).kind, Reply::Kind::kJson);
    EXPECT_EQ(record("panel-" + tall).inner_size.height, c.width) << c.name;
  }
  // The logical extent keeps its fraction, unlike panel_extent, which gives whole pixels. Negative
  // values and NaN become 0 in both.
  EXPECT_EQ(panel_logical_extent(-0.5), 0.0);
  EXPECT_EQ(panel_logical_extent(640.7), 640.7);
  EXPECT_EQ(panel_logical_extent(std::nan("")), 0.0);
}

TEST_F(PanelsTest, ReopeningNavigatesAndKeepsTitleSizeAndFullscreen) {
  ASSERT_EQ(open({{"name", "p"}, {"path", "/s/one"}, {"fullscreen", true}}).kind,
            Reply::Kind::kJson);
  // Only "x" moves nothing; "fullscreen" false leaves a full-screen panel so.
  t.on_loop([&] { (void)t.platform().windows().set_position("panel-p", {7, 8}); });
  // x comes without y and w without h, so neither pair is complete: the panel stays at x 7 and
  // keeps its width of 1100.
  ASSERT_EQ(
      open({{"name", "p"}, {"path", "/s/two"}, {"x", 100}, {"w", 300}, {"fullscreen", false}}).kind,
      Reply::Kind::kJson);
  auto w = record("panel-p");
  EXPECT_EQ(w.url, t.context().service_origin + "/s/two");
  EXPECT_EQ(w.title, "KestrelWing \u00b7 p");
  EXPECT_EQ(w.inner_size.width, 1100u);
  EXPECT_EQ(w.position.x, 7);
  EXPECT_TRUE(w.fullscreen);
  // Reopening used the existing window; a second record would mean that another one was created.
  EXPECT_EQ(t.platform().window_records().size(), 1u);
}

TEST_F(PanelsTest, LayoutDescribesPanelsOnlyWithKeysInByteOrder) {
  create_main();
  Reply empty = t.call("panel_layout");
  ASSERT_EQ(empty.kind, Reply::Kind::kJson);
  // The main window is open but is no panel, and the answer is then an empty array, not null.
  EXPECT_EQ(empty.value, Json::array());

  ASSERT_EQ(
      open({{"name", "a"}, {"path", "/s/a"}, {"x", 10}, {"y", 20}, {"w", 800}, {"h", 600}}).kind,
      Reply::Kind::kJson);
  ASSERT_EQ(open({{"name", "b"}, {"path", "/s/b"}, {"fullscreen", true}}).kind, Reply::Kind::kJson);
  t.on_loop([&] { (void)t.platform().windows().hide("panel-b"); });

  Reply layout = t.call("panel_layout");
  ASSERT_EQ(layout.kind, Reply::Kind::kJson);
  ASSERT_EQ(layout.value.size(), 2u);
  Json a, b;
  // No order of the entries is assumed: each is copied to a or b by its name.
  for (const auto& e : layout.value) (e["name"] == "a" ? a : b) = e;
  // Comparing the dumped text also fixes the key order and shows that the numbers are whole, with
  // no decimal point.
  EXPECT_EQ(a.dump(), R"({"fullscreen":false,"h":600,"name":"a","w":800,"x":10,"y":20})");
  // A hidden panel is described too.
  EXPECT_EQ(b["fullscreen"], true);
  // A full-screen panel still reports the default width it was created with.
  EXPECT_EQ(b["w"], 1100);
}

TEST(PanelGeometry, OnlyLabelsWithThePanelPrefixAreDescribed) {
  TestApp t;
  t.on_loop([&] {
    // The prefix is case-sensitive and includes the hyphen, so "panel" and "Panel-x" fall outside
    // it. "panel-" alone fits and is described with an empty name.
    for (const char* label : {"main", "panel", "Panel-x", "panel-"}) {
      platform::WindowSpec s;
      s.label = label;
      ASSERT_TRUE(t.platform().windows().create_window(s).ok());
    }
    auto& w = t.platform().windows();
    EXPECT_FALSE(panel_geometry(w, "main"));
    EXPECT_FALSE(panel_geometry(w, "panel"));
    EXPECT_FALSE(panel_geometry(w, "Panel-x"));
    auto bare = panel_geometry(w, "panel-");
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)["name"], "");
    // The prefix matches here but no such window exists, and that also gives no geometry.
    EXPECT_FALSE(panel_geometry(w, "panel-gone"));
  });
}

}  // namespace
}  // namespace kw
