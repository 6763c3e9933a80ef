#include "core/aligned_buffer.h"

#include <unistd.h>

#include <cstring>
#include <limits>

namespace kw {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p >= 4096 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

// A page more than asked for, aligned by hand, with the block's own address kept just in front
// of the aligned start. Not aligned_alloc: glibc maps fresh memory for every large aligned block
// instead of reusing one freed before, and faulting that in costs ten times the copy it speeds up.
void* allocate_page_aligned(std::size_t bytes) {
  const std::size_t page = page_size();
  if (bytes > std::numeric_limits<std::size_t>::max() - page) throw std::bad_alloc();
  char* const raw = static_cast<char*>(::operator new(bytes + page));
  // new's blocks are aligned to at least a pointer, so the aligned start lies at least a pointer
  // past `raw`, and at most a page.
  char* const start = raw + (page - reinterpret_cast<std::uintptr_t>(raw) % page);
  std::memcpy(start - sizeof raw, &raw, sizeof raw);
  return start;
}

void free_page_aligned(void* p, std::size_t /*bytes*/) noexcept {
  char* raw;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof raw, sizeof raw);
  // Unsized: clang declares the sized form only with -fsized-deallocation.
  ::operator delete(raw);
}

}  // namespace kw
