/*
 * Delimits JSON in place: one position moves over the text, and the brackets still open sit in a
 * vector rather than on the call stack. Trouble comes in two grades: a break in structure returns
 * false and ends the walk, while a malformed token only raises a flag and scanning goes on.
 * JsonItems drives the scanner over one container and gives each member or element as views into
 * the scanned text, which must outlive them.
 */
#include "core/json_scan.h"

#include <algorithm>

namespace kw {

namespace {

bool is_space(char c) {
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

bool is_scalar_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '+' || c == '.';
}

bool is_surrogate(unsigned u, unsigned first) {
  return u >= first && u <= first + 0x3FF;
}

// Skips one or more digits from `i`; false when there is none.
bool digits(std::string_view t, std::size_t& i) {
  const std::size_t start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  return i > start;
}

// A leading zero ends the integer part, so "01" stops at index 1 and the closing length test
// refuses it. "1." fails because digits() needs at least one digit after the point.
bool is_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (i >= t.size() || t[i] < '1' || t[i] > '9' || !digits(t, i)) {
    return false;
  }
  if (i < t.size() && t[i] == '.' && !digits(t, ++i)) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits(t, i)) return false;
  }
  return i == t.size();
}

bool is_scalar(std::string_view t) {
  return t == "true" || t == "false" || t == "null" || is_number(t);
}

}  // namespace

std::optional<unsigned> json_code_unit(std::string_view s, std::size_t at) {
  // The first test keeps the unsigned subtraction from wrapping, since a caller may ask for an
  // offset past the end.
  if (at > s.size() || s.size() - at < 4) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = hex_digit(s[at + i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

void JsonScanner::skip_space() {
  while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
}

bool JsonScanner::at_end() {
  skip_space();
  return pos_ >= s_.size();
}

bool JsonScanner::peek(char c) {
  skip_space();
  return pos_ < s_.size() && s_[pos_] == c;
}

bool JsonScanner::take(char c) {
  if (!peek(c)) return false;
  ++pos_;
  return true;
}

bool JsonScanner::string(JsonScanFlaws& flaws) {
  if (!peek('"')) return false;
  ++pos_;
  while (pos_ < s_.size()) {
    const auto c = static_cast<unsigned char>(s_[pos_++]);
    if (c == '"') return true;
    if (c < 0x20) flaws.off_grammar = true;
    if (c != '\\') continue;
    if (pos_ >= s_.size()) return false;
    const char e = s_[pos_++];
    if (e != 'u') {
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
        flaws.off_grammar = true;
      continue;
    }
    const auto unit = json_code_unit(s_, pos_);
    // Unlike other bad escapes, one without four hex digits fails the whole string instead of
    // raising a flag.
    if (!unit) return false;
    pos_ += 4;
    if (is_surrogate(*unit, 0xDC00)) {
      flaws.lone_surrogate = true;
    } else if (is_surrogate(*unit, 0xD800)) {
      // A high surrogate counts only with a low one right after it.
      const bool paired = pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' &&
                          is_surrogate(json_code_unit(s_, pos_ + 2).value_or(0), 0xDC00);
      // Steps over the whole second escape, six characters; read on its own in the next turn, it
      // would count as a lone low surrogate.
      if (paired)
        pos_ += 6;
      else
        flaws.lone_surrogate = true;
    }
  }
  return false;
}

bool JsonScanner::scalar(JsonScanFlaws& flaws) {
  const std::size_t start = pos_;
  while (pos_ < s_.size() && is_scalar_char(s_[pos_])) ++pos_;
  // An empty run means a character no scalar can hold, such as the ']' in "[1,]", and that is a
  // fault of structure.
  if (pos_ == start) return false;
  if (!is_scalar(s_.substr(start, pos_ - start))) flaws.off_grammar = true;
  return true;
}

bool JsonScanner::value(JsonScanFlaws& flaws) {
  enum class Want { kValue, kItemOrClose, kKey, kColon, kCommaOrClose };
  // A walk that failed earlier may have left brackets behind.
  open_.clear();
  Want want = Want::kValue;
  // What the open container takes next: a member's name or an element.
  const auto item = [&] { return open_.back() == '}' ? Want::kKey : Want::kValue; };
  for (;;) {
    skip_space();
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    bool done_value = false;
    switch (want) {
      // Holds only right after an opening bracket, so "[]" closes here, whereas after a comma an
      // item is required. When it is no closing bracket, the same character is looked at again
      // under the new state, without advancing.
      case Want::kItemOrClose:
        if (c == open_.back()) {
          ++pos_;
          open_.pop_back();
          done_value = true;
        } else {
          want = item();
          continue;
        }
        break;
      case Want::kKey:
        if (!string(flaws)) return false;
        want = Want::kColon;
        break;
      case Want::kColon:
        if (c != ':') return false;
        ++pos_;
        want = Want::kValue;
        break;
      case Want::kValue:
        if (c == '"') {
          if (!string(flaws)) return false;
          done_value = true;
        } else if (c == '{' || c == '[') {
          ++pos_;
          open_.push_back(c == '{' ? '}' : ']');
          // Taken at each opening, so "[[1],2]" gives 2 and a bare scalar leaves 0.
          flaws.depth = std::max(flaws.depth, static_cast<int>(open_.size()));
          want = Want::kItemOrClose;
        } else {
          if (!scalar(flaws)) return false;
          done_value = true;
        }
        break;
      case Want::kCommaOrClose:
        if (c == ',') {
          ++pos_;
          want = item();
        } else if (c == open_.back()) {
          ++pos_;
          open_.pop_back();
          done_value = true;
        } else {
          return false;
        }
        break;
    }
    if (done_value) {
      // With no bracket left open, the outermost value is complete. Otherwise open_ is not empty,
      // which the back() calls of the next state rely on.
      if (open_.empty()) return true;
      want = Want::kCommaOrClose;
    }
  }
}

JsonItems::Step JsonItems::next(JsonItem& item) {
  if (sc_.take(close_)) return Step::kEnd;
  if (!first_ && !sc_.take(',')) return Step::kFault;
  first_ = false;
  // The scanner only raises flags and depth, never lowers them, so a reused item would carry over
  // the flaws of the one before.
  item = JsonItem{};
  if (close_ == '}') {
    sc_.skip_space();
    const std::size_t name_start = sc_.pos();
    if (!sc_.string(item.name_flaws)) return Step::kFault;
    item.name = sc_.since(name_start);
    if (!sc_.take(':')) return Step::kFault;
  }
  // Skipped before the start is noted, so that the view begins at the value itself.
  sc_.skip_space();
  const std::size_t start = sc_.pos();
  if (!sc_.value(item.flaws)) return Step::kFault;
  item.value = sc_.since(start);
  return Step::kItem;
}

}  // namespace kw
