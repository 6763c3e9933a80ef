#include "core/json_text.h"

#include <cstdint>

#include "core/text.h"

namespace kw {

namespace {

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::optional<JsonTopLevel> top_level() {
    JsonTopLevel top;
    skip_ws();
    if (at('{')) {
      top.kind = JsonTopLevel::Kind::kObject;
      ++i_;
      skip_ws();
      if (at('}')) {
        ++i_;
      } else {
        for (;;) {
          skip_ws();
          const std::size_t name_start = i_;
          if (!string()) return std::nullopt;
          const std::string_view name = s_.substr(name_start, i_ - name_start);
          skip_ws();
          if (!at(':')) return std::nullopt;
          ++i_;
          skip_ws();
          const std::size_t value_start = i_;
          if (!value()) return std::nullopt;
          top.members.push_back({json_string_text(name), s_.substr(value_start, i_ - value_start)});
          skip_ws();
          if (at(',')) {
            ++i_;
            continue;
          }
          if (!at('}')) return std::nullopt;
          ++i_;
          break;
        }
      }
    } else if (at('[')) {
      top.kind = JsonTopLevel::Kind::kArray;
      ++i_;
      skip_ws();
      if (at(']')) {
        ++i_;
      } else {
        for (;;) {
          skip_ws();
          const std::size_t value_start = i_;
          if (!value()) return std::nullopt;
          top.elements.push_back(s_.substr(value_start, i_ - value_start));
          skip_ws();
          if (at(',')) {
            ++i_;
            continue;
          }
          if (!at(']')) return std::nullopt;
          ++i_;
          break;
        }
      }
    } else if (!value()) {
      return std::nullopt;
    }
    skip_ws();
    if (i_ != s_.size()) return std::nullopt;
    return top;
  }

 private:
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  void skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool number() {
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else if (!(i_ < s_.size() && s_[i_] >= '1' && s_[i_] <= '9') || !digits()) {
      return false;
    }
    if (at('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  bool string() {
    if (!at('"')) return false;
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_++];
        if (e == 'u') {
          if (s_.size() - i_ < 4) return false;
          for (int k = 0; k < 4; ++k)
            if (hex_digit(s_[i_++]) < 0) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      ++i_;  // UTF-8 was checked for the whole text first
    }
    return false;
  }

  bool scalar() {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // Any value; containers are walked with a stack of their own, so that deep nesting costs no
  // recursion.
  bool value() {
    std::vector<char> open;  // the closing brackets still owed
    for (;;) {
      skip_ws();
      if (at('{') || at('[')) {
        const char close = at('{') ? '}' : ']';
        ++i_;
        skip_ws();
        if (at(close)) {
          ++i_;
        } else {
          open.push_back(close);
          if (close == '}' && !member_name()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close what ends here, or go on to the next value.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        if (at(',')) {
          ++i_;
          if (open.back() == '}' && !member_name()) return false;
          break;
        }
        if (!at(open.back())) return false;
        ++i_;
        open.pop_back();
      }
    }
  }

  bool member_name() {
    skip_ws();
    if (!string()) return false;
    skip_ws();
    if (!at(':')) return false;
    ++i_;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

std::uint32_t hex4(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) v = v << 4 | static_cast<std::uint32_t>(hex_digit(c));
  return v;
}

}  // namespace

std::optional<JsonTopLevel> scan_json_text(std::string_view text) {
  // Outside its strings a JSON text is ASCII, so this checks the strings' bytes.
  if (!is_valid_utf8(text)) return std::nullopt;
  return Scanner(text).top_level();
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
        if (body.size() - i - 1 < 4) return std::nullopt;
        std::uint32_t cp = hex4(body.substr(i + 1, 4));
        i += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (body.size() - i - 1 < 6 || body[i + 1] != '\\' || body[i + 2] != 'u')
            return std::nullopt;
          const std::uint32_t low = hex4(body.substr(i + 3, 4));
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:  // '"', '\\', '/'
        out += e;
    }
  }
  return out;
}

}  // namespace kw
