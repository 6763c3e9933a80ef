#include "core/json_message.h"

#include <optional>
#include <vector>

namespace kw {

namespace {

using Json = nlohmann::json;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a scan found wrong inside a value that is still well-delimited.
struct Flaws {
  bool too_deep = false;
  bool lone_surrogate = false;

  std::string why(int max_depth) const {
    if (too_deep) return "nested deeper than " + std::to_string(max_depth) + " levels";
    if (lone_surrogate) return "a string holds a lone UTF-16 surrogate";
    return {};
  }
};

class Scanner {
 public:
  Scanner(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  std::size_t pos() const { return pos_; }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  bool at_end() {
    skip_space();
    return pos_ >= s_.size();
  }
  bool take(char c) {
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip_space();
    return pos_ < s_.size() && s_[pos_] == c;
  }

  // One string starting at the current position; false when it is not a delimited string.
  bool string(Flaws& flaws) {
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') continue;
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      if (e != 'u') continue;  // other escapes are checked by the value parser afterwards
      const auto unit = code_unit(pos_);
      if (!unit) return false;
      pos_ += 4;
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        flaws.lone_surrogate = true;
      } else if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        // A high surrogate counts only with a low one right after it.
        const bool paired = pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' &&
                            code_unit(pos_ + 2).value_or(0) >= 0xDC00 &&
                            code_unit(pos_ + 2).value_or(0) <= 0xDFFF;
        if (paired)
          pos_ += 6;
        else
          flaws.lone_surrogate = true;
      }
    }
    return false;
  }

  // One value of any kind; false at a fault of structure, after which nothing further can be
  // delimited. Containers are tracked on an explicit stack, never by recursion.
  bool value(Flaws& flaws, int outer_depth) {
    enum class Want { kValue, kValueOrClose, kKeyOrClose, kKey, kColon, kCommaOrClose };
    std::vector<char> open;  // '{' or '[' of every container still open
    Want want = Want::kValue;
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) return false;
      const char c = s_[pos_];
      bool done_value = false;
      switch (want) {
        case Want::kKeyOrClose:
          if (c == '}') {
            ++pos_;
            open.pop_back();
            done_value = true;
            break;
          }
          [[fallthrough]];
        case Want::kKey:
          if (!string(flaws)) return false;
          want = Want::kColon;
          break;
        case Want::kColon:
          if (c != ':') return false;
          ++pos_;
          want = Want::kValue;
          break;
        case Want::kValueOrClose:
          if (c == ']') {
            ++pos_;
            open.pop_back();
            done_value = true;
            break;
          }
          [[fallthrough]];
        case Want::kValue:
          if (c == '"') {
            if (!string(flaws)) return false;
            done_value = true;
          } else if (c == '{' || c == '[') {
            ++pos_;
            open.push_back(c);
            if (outer_depth + static_cast<int>(open.size()) > max_depth_) flaws.too_deep = true;
            want = c == '{' ? Want::kKeyOrClose : Want::kValueOrClose;
          } else {
            // A number or a literal: its grammar is checked by the value parser afterwards.
            const std::size_t start = pos_;
            while (pos_ < s_.size() && is_scalar_char(s_[pos_])) ++pos_;
            if (pos_ == start) return false;
            done_value = true;
          }
          break;
        case Want::kCommaOrClose:
          if (c == ',') {
            ++pos_;
            want = open.back() == '{' ? Want::kKey : Want::kValue;
          } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
            ++pos_;
            open.pop_back();
            done_value = true;
          } else {
            return false;
          }
          break;
      }
      if (done_value) {
        if (open.empty()) return true;
        want = Want::kCommaOrClose;
      }
    }
  }

 private:
  static bool is_scalar_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '+' || c == '.';
  }
  std::optional<unsigned> code_unit(std::size_t at) const {
    if (at + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int d = hex_digit(s_[at + i]);
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
  }
  std::string_view s_;
  int max_depth_;
  std::size_t pos_ = 0;
};

}  // namespace

JsonMessage read_json_message(std::string_view text, int max_depth) {
  JsonMessage m;
  Scanner sc(text, max_depth);
  if (!sc.peek('{')) {
    // Json::accept runs the library's iterative parser and builds nothing.
    m.not_object = !sc.at_end() && Json::accept(text);
    m.error = m.not_object ? "not a JSON object" : "not well-formed JSON";
    return m;
  }
  sc.take('{');
  if (max_depth < 1) {
    m.error = "nested deeper than " + std::to_string(max_depth) + " levels";
    return m;
  }
  const auto fault = [&] {
    m.error = "a syntax fault at byte " + std::to_string(sc.pos());
    return m;
  };
  if (!sc.take('}')) {
    for (;;) {
      Flaws key_flaws;
      const std::size_t key_start = sc.pos();
      if (!sc.string(key_flaws)) return fault();
      const std::string_view key_text = text.substr(key_start, sc.pos() - key_start);
      if (!sc.take(':')) return fault();
      Flaws flaws;
      sc.skip_space();  // the member's text starts at its value
      const std::size_t start = sc.pos();
      if (!sc.value(flaws, 1)) return fault();
      const std::string_view member_text = text.substr(start, sc.pos() - start);

      const Json key = key_flaws.lone_surrogate ? Json() : Json::parse(key_text, nullptr, false);
      if (!key.is_string()) {
        m.error = "a member's name cannot be read";
        return m;
      }
      const std::string name = key.get<std::string>();
      std::string why = flaws.why(max_depth);
      if (why.empty()) {
        // Within the depth limit now, so the library's parser and the value it builds are safe.
        Json v = Json::parse(member_text, nullptr, false);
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
      if (sc.take(',')) continue;
      if (sc.take('}')) break;
      return fault();
    }
  }
  if (!sc.at_end()) return fault();
  return m;
}

}  // namespace kw
