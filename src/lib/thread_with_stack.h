// Threads with a stack size of the program's choosing (the standard thread cannot set one).
#pragma once

#include <cstddef>
#include <functional>

#include "core/result.h"

namespace kw {

inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr std::size_t kDefaultThreadStack = 2u * 1024 * 1024;

// Runs `fn` on a new thread with `stack_bytes` of stack and waits for it to end. The error is the
// system's text when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

// Starts `fn` on a new detached thread with `stack_bytes` of stack; nothing ever joins it.
Status spawn_detached_thread(std::size_t stack_bytes, std::function<void()> fn);

}  // namespace kw
