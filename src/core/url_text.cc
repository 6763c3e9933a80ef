#include "core/url_text.h"

namespace kw {

std::string percent_encode_url_tail(std::string_view tail) {
  // The path's, the special query's and the fragment's encode sets, beside the controls and
  // non-ASCII bytes that every set holds.
  constexpr std::string_view kPath = " \"<>`{}", kQuery = " \"<>'", kFragment = " \"<>`";
  enum class Part { kPath, kQuery, kFragment } part = Part::kPath;
  std::string out;
  out.reserve(tail.size());
  for (unsigned char c : tail) {
    if ((c == '?' && part == Part::kPath) || (c == '#' && part != Part::kFragment)) {
      part = c == '?' ? Part::kQuery : Part::kFragment;
      out += static_cast<char>(c);
      continue;
    }
    const std::string_view set = part == Part::kPath    ? kPath
                                 : part == Part::kQuery ? kQuery
                                                        : kFragment;
    if (c < 0x20 || c > 0x7e || set.find(static_cast<char>(c)) != std::string_view::npos) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kw
