#include "core/json_document.h"

#include "core/json_scan.h"

namespace kw {

namespace {

using Json = nlohmann::json;

// nlohmann's texts start with "[json.exception.parse_error.101] "; the rest is the description.
std::string reader_text(const Json::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text[0] == '[') {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// In the form of the library's own descriptions ("parse error at line 1, column 2: ...").
std::string at_byte(const char* what, std::size_t pos) {
  return "parse error at byte " + std::to_string(pos) + ": " + what;
}

// Builds nothing and keeps the library's description of the first fault.
struct FaultOnly : nlohmann::json_sax<Json> {
  std::string fault;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    fault = reader_text(e);
    return false;
  }
};

}  // namespace

Result<Json> read_json_document(std::string_view text, int max_depth) {
  JsonScanner sc(text);
  JsonScanFlaws flaws;
  const bool delimited = sc.value(flaws);
  // The depth counts up to a fault too, so a deep text that breaks off is refused here as well,
  // before the library's parser would build (and later destroy) as deep a value.
  if (flaws.depth > max_depth)
    return Error{"parse error: nested deeper than " + std::to_string(max_depth) + " levels"};
  const bool whole = delimited && sc.at_end();
  if (delimited && !whole) return Error{at_byte("text after the JSON value", sc.pos())};
  if (!delimited) {
    // The library's description of the fault, from its iterative parser, which builds nothing:
    // it skips a byte-order mark and would read on past one into a value of any depth.
    FaultOnly sax;
    if (Json::sax_parse(text, &sax) || sax.fault.empty())
      return Error{at_byte("syntax error", sc.pos())};
    return Error{std::move(sax.fault)};
  }
  // Within the depth bound, the library's parser and the value it builds are safe; it judges
  // numbers, literals, escapes and UTF-8, and describes a fault the way a JSON reader does.
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error{reader_text(e)};
  }
}

}  // namespace kw
