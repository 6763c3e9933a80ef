/*
 * Tests the notifier, the task runner, the serial queue and the fake clock with real threads. Time
 * moves only when a test calls advance, so waits of an hour end at once. A test first spins until
 * sleepers() shows that the other thread is waiting; advancing earlier would leave that thread a
 * deadline counted from the later time, and the join would hang. Promises act as gates that hold
 * tasks at a known point.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kw {
namespace {

TEST(Notifier, WakeUpGivenBeforeTheWaitEndsItAtOnce) {
  FakeClock clock;
  Notifier n;
  n.notify();
  n.notify();  // several count as one
  // Nothing advances the clock here, so only the stored wake-up can end this wait.
  EXPECT_TRUE(n.wait_for(clock, std::chrono::seconds(3600)));
  EXPECT_FALSE(n.pending());
  // The second wake-up was not kept: this wait runs to its time-out.
  std::thread advancer([&] {
    while (clock.sleepers() == 0) std::this_thread::yield();
    clock.advance(std::chrono::seconds(3600));
  });
  EXPECT_FALSE(n.wait_for(clock, std::chrono::seconds(3600)));
  advancer.join();
}

TEST(Notifier, WakeUpDuringAWaitEndsIt) {
  FakeClock clock;
  Notifier n;
  std::thread waker([&] {
    while (clock.sleepers() == 0) std::this_thread::yield();
    n.notify();
  });
  EXPECT_TRUE(n.wait_for(clock, std::chrono::seconds(600)));
  waker.join();
}

TEST(Notifier, TimeOutOnlyWhenTheClockPassesTheDeadline) {
  FakeClock clock;
  Notifier n;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_FALSE(n.wait_for(clock, std::chrono::seconds(120)));
    done = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  // 119 s leaves the 120 s deadline one second away; the later step of 1 s lands exactly on it,
  // which must count as passed.
  clock.advance(std::chrono::seconds(119));
  // A real pause, giving the waiter time to set done if it had woken too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  clock.advance(std::chrono::seconds(1));
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(Runtime, BlockingJobResultsAndFailuresComeThroughTheFuture) {
  Runtime rt;
  auto ok = rt.spawn_blocking([] { return 42; });
  auto bad = rt.spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  // await_job turns the job's exception into a failed result that carries its message, so nothing
  // is thrown here.
  auto r1 = await_job(ok);
  auto r2 = await_job(bad);
  ASSERT_TRUE(r1.ok());
  EXPECT_EQ(*r1, 42);
  ASSERT_FALSE(r2.ok());
  EXPECT_NE(r2.error_text().find("boom"), std::string::npos);
}

TEST(Runtime, TasksThatBlockDoNotStarveEachOther) {
  Runtime rt;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i)
    rt.spawn([&, opened] {
      opened.wait();
      ++finished;
    });
  std::promise<void> last;
  rt.spawn([&] { last.set_value(); });  // runs although eight tasks are blocked
  // The gate is still shut, so a pool limited to eight threads would hang here.
  last.get_future().wait();
  gate.set_value();
  while (finished < 8) std::this_thread::yield();
}

TEST(SerialQueue, JobsRunOneAtATimeInTheirOrderWhileOtherTasksGoOn) {
  Runtime rt;
  SerialQueue queue(rt);
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> running{0}, most{0};
  std::promise<void> all_done;
  for (int i = 0; i < 20; ++i)
    queue.run([&, i, opened] {
      const int now = ++running;
      // running exceeds 1 only if two jobs overlap, and most keeps the highest count seen for the
      // check at the end.
      most = std::max(most.load(), now);
      if (i == 0) opened.wait();  // the first job waits long, as on a keyring prompt
      {
        std::lock_guard g(m);
        order.push_back(i);
      }
      --running;
      if (i == 19) all_done.set_value();
    });
  std::promise<void> other;
  rt.spawn([&] { other.set_value(); });  // not held up by the queue's waiting job
  other.get_future().wait();
  gate.set_value();
  // The last job sets this promise while still inside the queue's drain, so the pool may be busy
  // for a moment longer.
  all_done.get_future().wait();
  while (rt.task_pool().busy() > 0) std::this_thread::yield();  // the queue outlives its drain
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  std::lock_guard g(m);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most.load(), 1);
}

TEST(FakeClock, OnlyTimesStillToComeCountAsSleepers) {
  FakeClock clock;
  std::thread sleeper([&] { clock.sleep_for(std::chrono::seconds(20)); });
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    std::unique_lock l(m);
    // The two threads wait for 20 s and 60 s, so advancing by 20 s makes only the first one due.
    clock.wait_until(l, cv, clock.mono_now() + std::chrono::seconds(60),
                     [&] { return stop.load(); });
  });
  while (clock.sleepers() < 2) std::this_thread::yield();
  clock.advance(std::chrono::seconds(20));
  EXPECT_EQ(clock.sleepers(), 1);  // the sleeper's time has come, whether it has run yet or not
  sleeper.join();
  EXPECT_EQ(clock.sleepers(), 1);
  // Nobody notifies cv and the clock stays 40 s short of the deadline, so the join relies on
  // wait_until coming back to the predicate by itself.
  stop = true;
  waiter.join();
  EXPECT_EQ(clock.sleepers(), 0);
}

TEST(FakeClock, SleepEndsWhenAdvancedPastIt) {
  FakeClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.sleep_for(std::chrono::seconds(20));
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  // 19.999 s is one millisecond short of the sleep; the next advance reaches exactly 20 s and must
  // end it.
  clock.advance(std::chrono::seconds(19) + std::chrono::milliseconds(999));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(woke);
  clock.advance(std::chrono::milliseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace kw
