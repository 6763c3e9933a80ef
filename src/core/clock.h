// The program's one source of time. Everything that waits or measures goes through a Clock so
// that the 3 s, 20 s, 1800 s, 3600 s and 21600 s rules can be tested without waiting for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace kw {

using Duration = std::chrono::nanoseconds;
// A monotonic instant: time since an arbitrary origin of the clock.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, Duration>;
using WallTime = std::chrono::time_point<std::chrono::system_clock, Duration>;

inline Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime mono_now() = 0;
  virtual WallTime wall_now() = 0;
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `done()` holds or `deadline` has
  // come. Returns done().
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          MonoTime deadline, const std::function<bool()>& done) = 0;

  Duration elapsed_since(MonoTime t) { return mono_now() - t; }
};

class RealClock final : public Clock {
 public:
  MonoTime mono_now() override;
  WallTime wall_now() override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  MonoTime deadline, const std::function<bool()>& done) override;
};

// A clock that moves only when told to; sleepers and waiters wake as it passes their deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall_start = WallTime(std::chrono::seconds(1'700'000'000)));
  MonoTime mono_now() override;
  WallTime wall_now() override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  MonoTime deadline, const std::function<bool()>& done) override;

  void advance(Duration d);
  void set_wall(WallTime t);
  // How many threads sleep or wait on this clock right now for a time still to come. One whose
  // time advance() has reached no longer counts, even before it has run: once the count is back,
  // every thread woken has done its work and waits again.
  int sleepers();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  Duration mono_{std::chrono::hours(1000)};
  Duration wall_offset_;
  std::multiset<Duration> deadlines_;  // of every sleeper and waiter
};

RealClock& real_clock();

}  // namespace kw
