#include "core/json_message.h"

#include "core/json_scan.h"

namespace kw {

namespace {

using Json = nlohmann::json;

std::string too_deep(int max_depth) {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

// Why a member found by the scan cannot be taken in; empty when it can. The number and literal
// grammar is left to the library's parser, which alone reads the member.
std::string flaw_of(const JsonScanFlaws& flaws, int max_depth) {
  // The member sits inside the message's own object, the first level.
  if (1 + flaws.depth > max_depth) return too_deep(max_depth);
  if (flaws.lone_surrogate) return "a string holds a lone UTF-16 surrogate";
  return {};
}

}  // namespace

JsonMessage read_json_message(std::string_view text, int max_depth) {
  JsonMessage m;
  JsonScanner sc(text);
  if (!sc.peek('{')) {
    // Well-formed by the scanner's whole-text rule (no NUL or text after the value), then by
    // Json::accept, which runs the library's iterative parser and builds nothing.
    JsonScanner whole(text);
    JsonScanFlaws flaws;
    m.not_object = whole.value(flaws) && whole.at_end() && Json::accept(text);
    m.error = m.not_object ? "not a JSON object" : "not well-formed JSON";
    return m;
  }
  sc.take('{');
  if (max_depth < 1) {
    m.error = too_deep(max_depth);
    return m;
  }
  const auto fault = [&] {
    m.error = "a syntax fault at byte " + std::to_string(sc.pos());
    return m;
  };
  JsonItems items(sc, '{');
  JsonItem item;
  for (;;) {
    const JsonItems::Step step = items.next(item);
    if (step == JsonItems::Step::kEnd) break;
    if (step == JsonItems::Step::kFault) return fault();
    const Json key =
        item.name_flaws.lone_surrogate ? Json() : Json::parse(item.name, nullptr, false);
    if (!key.is_string()) {
      m.error = "a member's name cannot be read";
      return m;
    }
    const std::string name = key.get<std::string>();
    std::string why = flaw_of(item.flaws, max_depth);
    if (why.empty()) {
      // Within the depth limit now, so the library's parser and the value it builds are safe.
      Json v = Json::parse(item.value, nullptr, false);
      if (v.is_discarded())
        why = "not well-formed JSON";
      else {
        m.bad.erase(name);
        m.value[name] = std::move(v);
      }
    }
    if (!why.empty()) {
      m.value.erase(name);
      m.bad[name] = std::move(why);
    }
  }
  if (!sc.at_end()) return fault();
  return m;
}

}  // namespace kw
