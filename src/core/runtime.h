// The program's async run time: detached tasks, a blocking pool whose jobs are awaited through a
// future, and a one-permit wake-up notifier. Tasks may block (they wait for jobs and for the
// event loop), so each pool grows a thread whenever no idle one is free; idle threads retire.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "core/clock.h"
#include "core/result.h"

namespace kw {

class ThreadPool {
 public:
  explicit ThreadPool(std::string name, Duration idle_retire = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> fn);
  std::size_t threads();
  // Threads running a piece of work right now.
  std::size_t busy();

 private:
  // Shared with the worker threads, which are detached and may outlive the pool object.
  struct State {
    std::string name;
    Duration idle_retire;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> s);

  std::shared_ptr<State> s_;
};

class Runtime {
 public:
  Runtime();

  // Starts a detached task; nothing waits for it.
  void spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

  // Runs `job` on the blocking pool; its result (or its exception) comes through the future.
  template <class F>
  auto spawn_blocking(F job) -> std::future<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    blocking_.submit([promise, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          job();
          promise->set_value();
        } else {
          promise->set_value(job());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future;
  }

  ThreadPool& task_pool() { return tasks_; }
  ThreadPool& blocking_pool() { return blocking_; }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

// Waits for a job; a job that ended without a result gives the run time's error text.
//
// The result is taken through a shared future held until a failure's text has been read: were
// the state let go first, the job's thread could free the exception last, through the C++ run
// time's own reference count that ThreadSanitizer does not see, and a race that is not there
// would be reported.
// GCC 12 takes the moved-out result for uninitialised on the exception path that cannot reach
// it (-Wmaybe-uninitialized, a known false positive with std::variant).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <class T>
Result<T> await_job(std::future<T>& f) {
  std::shared_future<T> held = f.share();
  try {
    // `held` is the result's only reader, so the value may be moved out.
    return std::move(const_cast<T&>(held.get()));
  } catch (const std::exception& e) {
    return Error{std::string("The background job failed: ") + e.what()};
  } catch (...) {
    return Error{"The background job failed"};
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
Status await_job(std::future<void>& f);

// Runs jobs on the task pool one at a time, in the order they were handed in.
class SerialQueue {
 public:
  explicit SerialQueue(Runtime& runtime) : runtime_(runtime) {}
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void run(std::function<void()> job);

 private:
  void drain();

  Runtime& runtime_;
  std::mutex m_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

// A one-slot wake-up. A wake-up given while nobody waits is kept, and the next wait ends at once;
// wake-ups given while one is kept count as one.
class Notifier {
 public:
  void notify();
  // Waits until a wake-up or until `timeout` has passed on `clock`. True when woken.
  bool wait_for(Clock& clock, Duration timeout);
  // Whether a wake-up is kept right now (for tests).
  bool pending();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace kw
