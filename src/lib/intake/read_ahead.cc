#include "lib/intake/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace kw::intake {

ReadAhead::ReadAhead(BlockRead read, std::uint64_t length, std::size_t first, std::size_t block,
                     std::size_t front)
    : read_(std::move(read)),
      length_(length),
      first_(first),
      block_(std::min(block, first)),
      front_(front) {
  // Never less than a page, so that the buffer starts on one (see AlignedBytes).
  const std::size_t room = std::max(
      front + static_cast<std::size_t>(std::min<std::uint64_t>(first, length)), page_size());
  const bool ahead = length > first && block_ >= kReadAheadBlock;
  for (std::size_t i = 0; i < (ahead ? 2u : 1u); ++i) {
    slots_[i].buffer.resize(room);
    slots_[i].at = slots_[i].buffer.data() + front;
  }
  if (ahead) thread_ = std::thread([this] { read_on(); });
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard l(m_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ReadAhead::read_block(Slot& s, std::size_t k) {
  const std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(k == 0 ? first_ : block_, length_ - read_total_));
  // No lock is held during the read: the other side works on the other slot meanwhile.
  Result<std::size_t> got = read_(s.at, want);
  std::lock_guard l(m_);
  if (got) {
    s.size = std::min(*got, want);
    read_total_ += s.size;
    s.last = s.size < want || read_total_ == length_;
  } else {
    s.error = got.error();
    s.last = true;
  }
  s.filled = true;
  changed_.notify_all();
  return !s.last;
}

void ReadAhead::read_on() {
  for (std::size_t k = 0;; ++k) {
    {
      std::unique_lock l(m_);
      changed_.wait(l, [&] { return stop_ || !slots_[k % 2].filled; });
      if (stop_) return;
    }
    if (!read_block(slots_[k % 2], k)) return;
  }
}

Result<ReadAhead::Block> ReadAhead::next(std::span<const std::uint8_t> carry) {
  const std::size_t k = taken_++;
  const bool ahead = thread_.joinable();
  Slot& s = slots_[ahead ? k % 2 : 0];
  // In front of where the block lands: a read under way fills only what lies past it.
  if (!carry.empty()) {
    carry = carry.last(std::min(carry.size(), front_));
    std::memmove(s.at - carry.size(), carry.data(), carry.size());
  }
  if (!ahead) {
    if (s.last)
      s.size = 0;  // nothing follows the last block
    else
      (void)read_block(s, k);
  } else {
    std::unique_lock l(m_);
    if (k > 0) {
      slots_[(k - 1) % 2].filled = false;
      changed_.notify_all();
    }
    changed_.wait(l, [&] { return s.filled; });
  }
  if (s.error) return *s.error;
  return Block{s.at, s.size, s.last};
}

}  // namespace kw::intake
