// A value behind its own mutex. A holder that leaves by an exception poisons the lock, and the
// next code that takes a poisoned lock ends the process: half-changed shared state is never used.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace kw {

[[noreturn]] inline void fatal_poisoned() {
  std::fputs("fatal: a shared lock was poisoned by a failed holder\n", stderr);
  std::abort();
}

template <class T>
class Guarded {
 public:
  class Access {
   public:
    Access(Guarded& g) : g_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (g_->poisoned_) fatal_poisoned();
    }
    ~Access() {
      if (g_ && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }
    Access(Access&& other) noexcept
        : g_(std::exchange(other.g_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Access(const Access&) = delete;
    Access& operator=(const Access&) = delete;
    // Only a named guard gives the value: `for (x : *g.lock())` would keep the guard only until
    // the range is bound and then read the value unlocked, so a temporary guard does not compile.
    T& operator*() & { return g_->value_; }
    T* operator->() & { return &g_->value_; }
    T& operator*() && = delete;
    T* operator->() && = delete;

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Access lock() { return Access(*this); }

  // Copies the value out under the lock.
  T get() {
    auto a = lock();
    return *a;
  }
  void set(T v) {
    auto a = lock();
    *a = std::move(v);
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace kw
