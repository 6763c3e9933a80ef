// Buffers that reads of file data fill. The kernel copies from the page cache about five times
// faster into memory that starts on a page boundary than into memory 16 bytes past one, which is
// where malloc, new, std::string and std::vector put a large block (behind the allocator's
// header). So every large buffer here starts on a page boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kw {

// The size of a memory page; a multiple of 4096 on every machine the program runs on.
std::size_t page_size();

// `bytes` (a page or more) starting on a page boundary, or std::bad_alloc; give them back with
// free_page_aligned and the same size.
void* allocate_page_aligned(std::size_t bytes);
void free_page_aligned(void* p, std::size_t bytes) noexcept;

// The allocator of AlignedBytes: storage of a page or more starts on a page boundary (smaller
// storage is left to the allocator as usual: rounding it would waste memory), and elements that
// resize() adds left as they are (not zero-filled), so a buffer that a read is about to fill costs
// no second pass over its memory. Stateless: any two compare equal, and deallocate finds by the
// size alone how the storage was made.
template <class T>
struct PageAlignedAllocator {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  PageAlignedAllocator() = default;
  template <class U>
  PageAlignedAllocator(const PageAlignedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= page_size()) return static_cast<T*>(allocate_page_aligned(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= page_size())
      free_page_aligned(p, bytes);
    else
      ::operator delete(p);
  }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }

  template <class U>
  bool operator==(const PageAlignedAllocator<U>&) const noexcept {
    return true;
  }
};

// The one buffer type for bulk reads of file data, and the bytes that travel on from them (page
// replies, upload chunks, video bodies): a vector of bytes whose storage starts on a page
// boundary once it holds a page or more. Moving it moves the storage, so the alignment reaches
// whoever takes the bytes.
using AlignedBytes = std::vector<std::uint8_t, PageAlignedAllocator<std::uint8_t>>;

// Whether `p` starts on a page boundary.
inline bool page_aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % page_size() == 0;
}

}  // namespace kw
