// A strict check of a whole JSON text (RFC 8259), for the small stored files whose other members
// may hold any JSON at all: numbers of any size and any escapes are taken as the grammar allows,
// and only the members that are looked at are decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct JsonMember {
  // The member's name unescaped; none when it holds an escaped lone surrogate, which no name
  // that is looked for can be.
  std::optional<std::string> name;
  std::string_view value;  // the value's own text, without white space around it
};

// The top-level value of a JSON text. Only the four JSON white-space characters may stand
// around it; anything else (a NUL byte, a byte-order mark, a second value) makes the text none.
struct JsonTopLevel {
  enum class Kind { kObject, kArray, kScalar };
  Kind kind = Kind::kScalar;
  std::vector<JsonMember> members;         // of an object, in text order, repeats included
  std::vector<std::string_view> elements;  // of an array, in order
};

std::optional<JsonTopLevel> scan_json_text(std::string_view text);

// The text of a string value as scan_json_text gave it (quotes included); none when it is no
// string or holds an escaped lone surrogate (no UTF-8 text can hold one).
std::optional<std::string> json_string_text(std::string_view value);

}  // namespace kw
