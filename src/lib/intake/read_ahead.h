// Reading data in blocks one ahead, on a second thread, so that each read overlaps the work on
// the block before it: for the probe the hash is the slow step, and the reads (a copy out of the
// page cache for every block) then cost no time of their own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "core/aligned_buffer.h"
#include "core/result.h"

namespace kw::intake {

// Fills `dest` with up to `want` of the next bytes, fewer only at the end of the data: the count,
// or the system's error text.
using BlockRead = std::function<Result<std::size_t>(std::uint8_t* dest, std::size_t want)>;

// Below this block size handing a block over between threads costs about as much as reading it,
// so smaller blocks are read on the caller's thread.
inline constexpr std::size_t kReadAheadBlock = 256 * 1024;

class ReadAhead {
 public:
  struct Block {
    const std::uint8_t* data;  // on a page boundary; the bytes carried over lie just before it
    std::size_t size;
    bool last;  // the data ends with this block: no more may be asked for
  };

  // Reads at most `length` bytes through `read`: a first block of up to `first` bytes, then
  // blocks of up to `block` (no more than `first`). Every block starts on a page boundary with
  // `front` bytes of room before it for what the caller carries over. A thread reads only when
  // there is more than one block and blocks hold kReadAheadBlock bytes or more.
  ReadAhead(BlockRead read, std::uint64_t length, std::size_t first, std::size_t block,
            std::size_t front);
  // Stops reading and waits for a read under way.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next block once it is read, with `carry` (at most `front` bytes, normally the end of the
  // block given before) copied just in front of it; the block given before goes back to be read
  // into. A failed read gives its error, and nothing follows it.
  Result<Block> next(std::span<const std::uint8_t> carry = {});

 private:
  struct Slot {
    AlignedBytes buffer;
    std::uint8_t* at = nullptr;  // where reads land: `front` bytes into the buffer
    bool filled = false;         // read and not yet handed back
    std::size_t size = 0;
    bool last = false;
    std::optional<Error> error;
  };

  // Reads block `k` into `s`; false when no block follows it.
  bool read_block(Slot& s, std::size_t k);
  void read_on();

  BlockRead read_;
  const std::uint64_t length_;
  const std::size_t first_, block_, front_;
  std::uint64_t read_total_ = 0;  // the reading side's count
  Slot slots_[2];
  std::size_t taken_ = 0;  // blocks handed out
  std::mutex m_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kw::intake
