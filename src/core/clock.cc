/*
 * Real time delegates to the standard clocks, while fake time is one monotonic count plus a wall
 * offset, both guarded by one mutex. Fake sleepers and waiters register their deadlines in a
 * shared set, and advancing the count releases them.
 */
#include "core/clock.h"

#include <iterator>
#include <thread>

namespace kw {

MonoTime RealClock::mono_now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}
WallTime RealClock::wall_now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}
void RealClock::sleep_for(Duration d) {
  std::this_thread::sleep_for(d);
}
bool RealClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           MonoTime deadline, const std::function<bool()>& done) {
  return cv.wait_until(lock, deadline, done);
}

RealClock& real_clock() {
  // Never destroyed: detached threads sleep on it while the process ends.
  static auto* clock = new RealClock;
  return *clock;
}

// Relies on mono_ being declared before wall_offset_, so its 1000 hours are already set here.
FakeClock::FakeClock(WallTime wall_start) : wall_offset_(wall_start.time_since_epoch() - mono_) {}

MonoTime FakeClock::mono_now() {
  std::lock_guard g(m_);
  return MonoTime(mono_);
}
WallTime FakeClock::wall_now() {
  std::lock_guard g(m_);
  return WallTime(mono_ + wall_offset_);
}
void FakeClock::sleep_for(Duration d) {
  std::unique_lock l(m_);
  const Duration until = mono_ + d;
  const auto mine = deadlines_.insert(until);
  cv_.wait(l, [&] { return mono_ >= until; });
  // Erasing by iterator removes one entry; erasing by value would also drop other threads' equal
  // deadlines.
  deadlines_.erase(mine);
}
bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           MonoTime deadline, const std::function<bool()>& done) {
  std::multiset<Duration>::iterator mine;
  {
    // Held only for the insert, so done() may itself read this clock without deadlocking.
    std::lock_guard g(m_);
    mine = deadlines_.insert(deadline.time_since_epoch());
  }
  // The caller's condition variable is not ours to notify from advance(), so look again often.
  bool result = false;
  for (;;) {
    // Tested before the deadline, so a condition met just as time runs out still returns true.
    if (done()) {
      result = true;
      break;
    }
    if (mono_now() >= deadline) break;
    cv.wait_for(lock, std::chrono::milliseconds(2));
  }
  std::lock_guard g(m_);
  deadlines_.erase(mine);
  return result;
}
void FakeClock::advance(Duration d) {
  {
    std::lock_guard g(m_);
    mono_ += d;
  }
  cv_.notify_all();
}
void FakeClock::set_wall(WallTime t) {
  std::lock_guard g(m_);
  wall_offset_ = t.time_since_epoch() - mono_;
}
int FakeClock::sleepers() {
  std::lock_guard g(m_);
  // With deadlines 3 s and 20 s ahead, advance(3 s) leaves a count of 1, since upper_bound skips
  // deadlines equal to mono_.
  return static_cast<int>(std::distance(deadlines_.upper_bound(mono_), deadlines_.end()));
}

}  // namespace kw
