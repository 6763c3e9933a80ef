/*
 * Feeds raw message texts to read_page_call and checks which parts of the returned PageCall
 * survive a fault elsewhere in the text. One table drives most cases: each row gives a text, the
 * id and command expected from it, and the faults expected in `error` and `args_error`, which are
 * kept apart. Two further tests pin the nesting limit from both sides and check that escapes,
 * numbers and missing args come out as intended.
 */
#include "core/page_call.h"

#include <gtest/gtest.h>

#include <string>

namespace kw {
namespace {

using Json = nlohmann::json;

// Builds balanced nested arrays: deep(2) is "[[]]", so `levels` is exactly the depth that the
// value adds to whatever encloses it.
std::string deep(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

struct Case {
  const char* name;
  std::string text;
  Json id;                 // discarded: no id expected
  const char* command;     // nullptr: none expected
  const char* error;       // part of `error`, or nullptr
  const char* args_error;  // part of `args_error`, or nullptr
};

TEST(PageCall, ReadsWhatItCanAndSaysWhy) {
  // A discarded value equals nothing a text can hold, null included, so a row could still expect
  // an id of null.
  const Json none = Json(Json::value_t::discarded);
  const Case cases[] = {
      {"plain", R"({"id":1,"cmd":"kept_list","args":{}})", 1, "kept_list", nullptr, nullptr},
      {"blanks", " {\n\"id\" : \"a\" ,\t\"cmd\":\"x\"} \n", "a", "x", nullptr, nullptr},
      {"id after bad args", R"({"cmd":"notify","args":{"t":"\ud800"},"id":7})", 7, "notify",
       nullptr, "invalid args for command `notify`: a string holds a lone UTF-16 surrogate"},
      {"deep args", R"({"id":2,"cmd":"c","args":)" + deep(100000) + "}", 2, "c", nullptr,
       "nested deeper than 128 levels"},
      {"deep id", R"({"id":)" + deep(200) + R"(,"cmd":"c"})", none, "c", "its id is nested",
       nullptr},
      {"no command", R"({"id":3,"args":{}})", 3, nullptr, "names no command", nullptr},
      {"command not a string", R"({"id":4,"cmd":5})", 4, nullptr, "must be a string", nullptr},
      {"command with a lone surrogate", R"({"id":5,"cmd":"\udfff"})", 5, nullptr,
       "lone UTF-16 surrogate", nullptr},
      {"cut short after the id", R"({"id":6,"cmd":"no)", 6, nullptr, "syntax fault", nullptr},
      {"trailing text", R"({"id":8,"cmd":"c"} x)", 8, "c", "syntax fault", nullptr},
      {"not an object", "[1,2]", none, nullptr, "not a JSON object", nullptr},
      {"not JSON", "{id:1}", none, nullptr, "syntax fault", nullptr},
      {"empty", "", none, nullptr, "not well-formed JSON", nullptr},
      {"bad number in args", R"({"id":9,"cmd":"c","args":{"n":01}})", 9, "c", nullptr,
       "not well-formed JSON"},
      {"raw control character", "{\"id\":10,\"cmd\":\"c\",\"args\":\"a\x01\"}", 10, "c", nullptr,
       "not well-formed JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageCall call = read_page_call(c.text);
    EXPECT_EQ(call.has_id, !c.id.is_discarded());
    if (!c.id.is_discarded()) {
      EXPECT_EQ(call.id, c.id);
    }
    // The command is compared only in rows that expect no `error`. The ASSERT stops the test
    // before an empty command is dereferenced.
    if (c.command && !c.error) {
      ASSERT_TRUE(call.command);
      EXPECT_EQ(*call.command, c.command);
    }
    if (c.error) {
      // Matching a fragment leaves the rest of the message free to change. The other branch
      // demands an empty text, so a fault inside the args must not show up in `error`.
      EXPECT_NE(call.error.find(c.error), std::string::npos) << call.error;
    } else {
      EXPECT_EQ(call.error, "");
    }
    if (c.args_error) {
      EXPECT_NE(call.args_error.find(c.args_error), std::string::npos) << call.args_error;
    } else {
      EXPECT_EQ(call.args_error, "");
    }
  }
}

TEST(PageCall, DepthLimitCountsTheOuterObject) {
  // The outer object is the first level, "args" itself the second.
  EXPECT_TRUE(read_page_call(R"({"id":1,"cmd":"c","args":)" + deep(127) + "}").readable());
  // 128 arrays plus the outer object make 129 levels, one more than the limit of 128.
  EXPECT_FALSE(read_page_call(R"({"id":1,"cmd":"c","args":)" + deep(128) + "}").readable());
  // objects(2) is {"a":{"a":0}}: the innermost 0 adds no level, so objects(n) is as deep as
  // deep(n) and the limit must fall at the same place for both kinds of nesting.
  const auto objects = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{\"a\":";
    return s + "0" + std::string(n, '}');
  };
  EXPECT_TRUE(read_page_call(R"({"id":1,"cmd":"c","args":)" + objects(127) + "}").readable());
  EXPECT_FALSE(read_page_call(R"({"id":1,"cmd":"c","args":)" + objects(128) + "}").readable());
}

TEST(PageCall, KeepsValuesAsSent) {
  const PageCall call = read_page_call(
      R"({"id":[1,"x"],"cmd":"notify","args":{"title":"\ud83d\ude00 a\u0000b","n":-1.5e3}})");
  ASSERT_TRUE(call.readable());
  EXPECT_EQ(call.id, Json::parse(R"([1,"x"])"));
  // The length has to be given, because a plain C string would end at the NUL: four bytes of
  // emoji, a space, "a", the NUL and "b" make 8.
  EXPECT_EQ(call.args["title"], std::string("\xF0\x9F\x98\x80 a\0b", 8));
  EXPECT_EQ(call.args["n"], -1500.0);
  EXPECT_TRUE(read_page_call(R"({"id":1,"cmd":"c"})").args.is_object());
}

}  // namespace
}  // namespace kw
