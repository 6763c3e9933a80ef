// One iterative walk over JSON text, shared by every reader of it: it delimits a value, counts
// how deep its containers nest and notes what a reader may refuse in it, without recursion and
// without building anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kw {

// What a delimited value (or name) holds that some reader refuses.
struct JsonScanFlaws {
  int depth = 0;                // the deepest nesting of containers, the value itself included
  bool lone_surrogate = false;  // a string holds an escaped lone UTF-16 surrogate
  // A token is delimited but not what the grammar allows: a number, literal or escape out of
  // form, or a control character inside a string.
  bool off_grammar = false;
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : s_(text) {}

  std::size_t pos() const { return pos_; }
  void skip_space();
  bool at_end();  // nothing but white space is left
  bool peek(char c);
  bool take(char c);
  // The text from `start` up to the current position.
  std::string_view since(std::size_t start) const { return s_.substr(start, pos_ - start); }

  // One string at the current position (white space before it skipped); false when no string
  // can be delimited there.
  bool string(JsonScanFlaws& flaws);
  // One value of any kind; false at a fault of structure, after which nothing further can be
  // delimited. A number or literal is delimited as a run of the characters it may hold and then
  // judged, so that a malformed one leaves the text around it readable.
  bool value(JsonScanFlaws& flaws);

 private:
  bool scalar(JsonScanFlaws& flaws);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<char> open_;  // the closing bracket of every container still open
};

// One member of an object (name and value) or one element of an array.
struct JsonItem {
  std::string_view name;  // the member's name as written, quotes included; empty in an array
  JsonScanFlaws name_flaws;
  std::string_view value;  // the value's own text, without white space around it
  JsonScanFlaws flaws;
};

// The members or elements of a container whose opening bracket has just been taken.
class JsonItems {
 public:
  enum class Step { kItem, kEnd, kFault };

  JsonItems(JsonScanner& scanner, char open) : sc_(scanner), close_(open == '{' ? '}' : ']') {}
  // The next item; kEnd once the closing bracket is taken, kFault at a fault of structure (the
  // scanner's pos() says where).
  Step next(JsonItem& item);

 private:
  JsonScanner& sc_;
  char close_;
  bool first_ = true;
};

// The UTF-16 code unit written as four hex digits at `at`; none when they are not there.
std::optional<unsigned> json_code_unit(std::string_view s, std::size_t at);

}  // namespace kw
