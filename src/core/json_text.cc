/*
 * Splits a whole JSON text into its outermost members or elements, and decodes the escapes of a
 * single string into UTF-8. The text must first pass as UTF-8; then JsonItems walks the container,
 * and one token outside the grammar refuses everything. Member names are decoded on the way, while
 * values are handed on as written.
 */
#include "core/json_text.h"

#include "core/json_scan.h"
#include "core/text.h"

namespace kw {

namespace {

// A value the stored files may hold: anything the grammar allows, lone surrogates included.
bool in_grammar(const JsonScanFlaws& flaws) {
  return !flaws.off_grammar;
}

std::optional<JsonTopLevel> top_level(std::string_view text) {
  JsonScanner sc(text);
  JsonTopLevel top;
  const bool object = sc.peek('{');
  if (object || sc.peek('[')) {
    top.kind = object ? JsonTopLevel::Kind::kObject : JsonTopLevel::Kind::kArray;
    sc.take(object ? '{' : '[');
    JsonItems items(sc, object ? '{' : '[');
    JsonItem item;
    for (;;) {
      const JsonItems::Step step = items.next(item);
      if (step == JsonItems::Step::kEnd) break;
      if (step == JsonItems::Step::kFault || !in_grammar(item.name_flaws) ||
          !in_grammar(item.flaws))
        return std::nullopt;
      // A name with a lone surrogate is within the grammar, so it decodes to none here without
      // refusing the text.
      if (object)
        top.members.push_back({json_string_text(item.name), item.value});
      else
        top.elements.push_back(item.value);
    }
  } else {
    JsonScanFlaws flaws;
    if (!sc.value(flaws) || !in_grammar(flaws)) return std::nullopt;
  }
  // Anything but white space after the value refuses the text, as in "{} 1".
  if (!sc.at_end()) return std::nullopt;
  return top;
}

}  // namespace

std::optional<JsonTopLevel> scan_json_text(std::string_view text) {
  // Outside its strings a JSON text is ASCII, so this checks the strings' bytes.
  if (!is_valid_utf8(text)) return std::nullopt;
  return top_level(text);
}

std::optional<std::string> json_string_text(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  // The value was checked by the scanner: every escape is whole.
  const std::string_view body = value.substr(1, value.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // The text "\" passes the quote test above, but its body is a single backslash with nothing to
    // escape.
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[++i];
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        const auto high = json_code_unit(body, i + 1);
        if (!high) return std::nullopt;
        char32_t cp = *high;
        // Leaves i on the last hex digit; the loop's own increment then moves past it.
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const auto low = i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u'
                               ? json_code_unit(body, i + 3)
                               : std::nullopt;
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
        append_utf8(out, cp);
        break;
      }
      default:  // '"', '\\', '/'
        out += e;
    }
  }
  return out;
}

}  // namespace kw
