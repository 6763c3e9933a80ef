/*
 * Finds the first usable record for each queried tag while the data passes through in pieces. scan
 * walks the possible record starts and hands them to examine, which fills the open queries.
 * Positions become whole-data offsets through offset_, so calls must follow the data's order, each
 * starting with the bytes left over.
 */
#include "lib/intake/xrk_tag_search.h"

#include <algorithm>
#include <cstring>

#include "lib/intake/xrk_header.h"

namespace kw::intake {

XrkTagSearch::XrkTagSearch(std::span<const XrkTagQuery> queries, std::uint64_t length)
    : queries_(queries.begin(), queries.end()),
      found_(queries.size()),
      open_(queries.size()),
      window_(kXrkRecordHead),
      length_(length) {
  for (const auto& q : queries_) window_ = std::max(window_, kXrkRecordHead + q.max_chars);
}

std::size_t XrkTagSearch::scan(std::string_view data, bool last) {
  if (last) length_ = offset_ + data.size();
  // A record starting before `limit` is read whole from `data`: its head and as much of its
  // value as any query keeps. Those starting later wait for the next bytes.
  const std::size_t limit =
      last ? data.size() : (data.size() >= window_ ? data.size() - window_ + 1 : 0);
  for (std::size_t p = 0; p < limit && open_ > 0; ++p) {
    const void* hit = std::memchr(data.data() + p, '<', limit - p);
    if (!hit) break;
    p = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
    if (p + 5 <= data.size() && data[p + 1] == 'h') examine(data, p);
  }
  // With a longest max_chars of 20 the window is 32: a piece of 100 bytes gives limit 69, and 31
  // bytes wait for the next call.
  const std::size_t done = open_ > 0 ? limit : data.size();
  offset_ += done;
  return done;
}

void XrkTagSearch::examine(std::string_view data, std::size_t at) {
  const std::string_view tag = data.substr(at + 2, 3);
  for (std::size_t i = 0; i < queries_.size(); ++i) {
    Found& f = found_[i];
    if (f.settled || queries_[i].tag != tag) continue;
    const std::uint64_t start = offset_ + at;
    const std::string_view rec = data.substr(at, window_);
    f.text = xrk_record_text(rec, length_ > start ? length_ - start : 0, queries_[i].max_chars);
    // An unusable record leaves the query open, so a later one with the same tag can still answer
    // it.
    if (!f.text) continue;
    f.settled = true;
    f.end = start + kXrkRecordHead + static_cast<std::uint64_t>(xrk_value_length(rec));
    --open_;
  }
}

bool XrkTagSearch::fits_length() const {
  return std::all_of(found_.begin(), found_.end(),
                     [&](const Found& f) { return !f.text || f.end <= length_; });
}

}  // namespace kw::intake
