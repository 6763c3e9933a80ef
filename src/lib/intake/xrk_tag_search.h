// The search for several XRK header tags at once, over data that arrives in pieces: each piece
// is looked at once, and only a few bytes at its end are handed on to the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw::intake {

struct XrkTagQuery {
  std::string_view tag;  // three letters
  std::size_t max_chars;
};

// Gives, for each query, what `xrk_tag` gives over the whole data.
class XrkTagSearch {
 public:
  // `length`: the data's whole length as known before reading it.
  XrkTagSearch(std::span<const XrkTagQuery> queries, std::uint64_t length);

  // The most bytes a call can leave over for the next one.
  std::size_t max_left_over() const { return window_ - 1; }

  // Searches `data`: the bytes the previous call left over, followed by the next bytes. `last`
  // says that `data` runs to the end of the data, which then also fixes the whole length.
  // Returns the count of leading bytes finished with; the rest must start the next call's data.
  std::size_t scan(std::string_view data, bool last);

  // Every query has its answer: later bytes change none.
  bool settled() const { return open_ == 0; }

  // False when the data ended before the length given at first and a text found earlier ran
  // past that end: such a text may not be what the whole data gives.
  bool fits_length() const;

  const std::optional<std::string>& text(std::size_t query) const { return found_[query].text; }

 private:
  struct Found {
    bool settled = false;
    std::optional<std::string> text;
    std::uint64_t end = 0;  // the offset just past the found record's value
  };

  void examine(std::string_view data, std::size_t at);

  std::vector<XrkTagQuery> queries_;
  std::vector<Found> found_;
  std::size_t open_;
  std::size_t window_;        // the bytes a record's text is read from: head and longest value
  std::uint64_t offset_ = 0;  // the offset of the next call's first byte
  std::uint64_t length_;
};

}  // namespace kw::intake
