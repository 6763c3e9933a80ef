/*
 * Runs submitted work on detached threads that hold the pool's state by shared_ptr, with job
 * queues in strict order and a wake-up flag beside it. A worker takes jobs from the front of the
 * queue until it has idled too long. SerialQueue occupies one pool task while it has jobs, and
 * must outlive that task.
 */
#include "core/runtime.h"

#include <pthread.h>

namespace kw {

ThreadPool::ThreadPool(std::string name, Duration idle_retire) : s_(std::make_shared<State>()) {
  s_->name = std::move(name);
  s_->idle_retire = idle_retire;
}

ThreadPool::~ThreadPool() {
  std::lock_guard g(s_->m);
  s_->stopping = true;
  s_->cv.notify_all();
}

void ThreadPool::submit(std::function<void()> fn) {
  std::unique_lock l(s_->m);
  s_->queue.push_back(std::move(fn));
  // A notified worker counts as idle until it retakes the lock, hence the queue length: with one
  // idle, two quick submits give 1 >= 1 (wake it), then 1 >= 2 fails and a thread starts.
  if (s_->idle >= s_->queue.size()) {
    s_->cv.notify_one();
    return;
  }
  ++s_->threads;
  l.unlock();
  std::thread t([s = s_] { worker(s); });
  pthread_setname_np(t.native_handle(), s_->name.substr(0, 15).c_str());
  t.detach();
}

std::size_t ThreadPool::threads() {
  std::lock_guard g(s_->m);
  return s_->threads;
}

std::size_t ThreadPool::busy() {
  std::lock_guard g(s_->m);
  return s_->threads - s_->idle;
}

void ThreadPool::worker(std::shared_ptr<State> s) {
  std::unique_lock l(s->m);
  for (;;) {
    if (s->queue.empty()) {
      ++s->idle;
      bool got =
          s->cv.wait_for(l, s->idle_retire, [&] { return !s->queue.empty() || s->stopping; });
      --s->idle;
      // Even when stopping, a worker leaves only once the queue is empty.
      if (!got || s->queue.empty()) {
        --s->threads;
        return;
      }
    }
    auto fn = std::move(s->queue.front());
    s->queue.pop_front();
    l.unlock();
    fn();
    // Captures are destroyed unlocked; a destructor calling submit would otherwise deadlock.
    fn = nullptr;
    l.lock();
  }
}

Runtime::Runtime() : tasks_("kw-task"), blocking_("kw-blocking") {}

Status await_job(std::future<void>& f) {
  std::shared_future<void> held = f.share();  // kept until the text is read, as above
  try {
    held.get();
    return {};
  } catch (const std::exception& e) {
    return Error{std::string("The background job failed: ") + e.what()};
  } catch (...) {
    return Error{"The background job failed"};
  }
}

void SerialQueue::run(std::function<void()> job) {
  {
    std::lock_guard g(m_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
  }
  runtime_.spawn([this] { drain(); });
}

void SerialQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard g(m_);
      // The check and the flag reset share one lock hold, so a concurrent run either has its job
      // seen here or starts a new drain.
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void Notifier::notify() {
  {
    std::lock_guard g(m_);
    permit_ = true;
  }
  cv_.notify_all();
}

bool Notifier::wait_for(Clock& clock, Duration timeout) {
  std::unique_lock l(m_);
  const MonoTime deadline = clock.mono_now() + timeout;
  bool woken = clock.wait_until(l, cv_, deadline, [this] { return permit_; });
  // Cleared under the lock, so one permit releases one waiter although notify_all wakes them all.
  if (woken) permit_ = false;
  return woken;
}

bool Notifier::pending() {
  std::lock_guard g(m_);
  return permit_;
}

}  // namespace kw
