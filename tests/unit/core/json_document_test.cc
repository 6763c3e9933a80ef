/*
 * Tests the reader that takes a whole text as one JSON value and bounds its nesting. One table
 * pairs texts with a part of the expected fault, or with nullptr when the text must read; accepted
 * values are compared with what nlohmann's own parser gives. Two short tests cover repeated keys
 * and a bound chosen by the caller.
 */
#include "core/json_document.h"

#include <gtest/gtest.h>

#include <string>

namespace kw {
namespace {

using Json = nlohmann::json;
using namespace std::string_literals;

// `levels` nested arrays around `inner`.
std::string nested(int levels, const std::string& inner = "") {
  // nested(2, "1") gives [[1]]; with no inner text the innermost array is empty but still counts
  // as a level.
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(JsonDocument, TheWholeTextIsOneValueWithinTheDepthBound) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // part of the fault's text; nullptr: the text reads
  };
  // Objects and arrays count alike: one object around nested(127) makes 128 levels and still
  // reads. Texts holding a NUL need the s suffix, because a std::string built from a plain literal
  // would end at the first NUL and the row would test a shorter text.
  const Case cases[] = {
      {"object", R"({"a":[1,2,{"b":null}]})", nullptr},
      {"white space around", " \t\r\n{}\n ", nullptr},
      {"scalar", "17", nullptr},
      {"depth 128", nested(128), nullptr},
      {"depth 128 in an object", "{\"a\":" + nested(127) + "}", nullptr},
      {"depth 129", nested(129), "nested deeper than 128 levels"},
      {"150,000 deep", nested(150000), "nested deeper than 128 levels"},
      {"150,000 deep, never closed", std::string(150000, '['), "nested deeper than 128 levels"},
      {"150,000 deep objects",
       [] {
         // Each round opens one more object as the value of "a"; the 1 is the innermost value and
         // the braces then close all levels.
         std::string s;
         for (int i = 0; i < 150000; ++i) s += "{\"a\":";
         return s + "1" + std::string(150000, '}');
       }(),
       "nested deeper than 128 levels"},
      {"NUL after the value", "{\"version\":\"0.0.1\"}\0garbage"s, "after the JSON value"},
      {"lone NUL after the value", "{}\0"s, "after the JSON value"},
      {"NUL before the value", "\0{}"s, "syntax error"},
      {"NUL inside a string", "[\"a\0b\"]"s, "syntax error"},
      {"text after the value", R"({"version":"0.0.1"}garbage)", "after the JSON value"},
      {"a second value", "{} {}", "after the JSON value"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "syntax error"},
      {"empty", "", "syntax error"},
      {"cut short", R"({"a":[1,)", "syntax error"},
      {"bad literal", "[tru]", "syntax error"},
      {"leading zero", "[01]", "syntax error"},
      {"lone surrogate", R"(["\udc00"])", "syntax error"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto doc = read_json_document(c.text);
    if (!c.error) {
      ASSERT_TRUE(doc.ok()) << doc.error_text();
      EXPECT_EQ(*doc, Json::parse(c.text));
    } else {
      // Only a part of the fault's text is looked for, so the wording around it may change without
      // breaking a row.
      ASSERT_FALSE(doc.ok());
      EXPECT_NE(doc.error_text().find(c.error), std::string::npos) << doc.error_text();
    }
  }
}

TEST(JsonDocument, ALaterKeyOfTheSameNameWins) {
  const auto doc = read_json_document(R"({"a":1,"a":2})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["a"], 2);
}

TEST(JsonDocument, TheBoundCanBeSet) {
  // The number adds no level of its own: [[1]] is two deep and just fits a bound of 2.
  EXPECT_TRUE(read_json_document("[[1]]", 2).ok());
  EXPECT_FALSE(read_json_document("[[[1]]]", 2).ok());
}

}  // namespace
}  // namespace kw
