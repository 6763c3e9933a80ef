/*
 * Runs a callable on a POSIX thread whose stack size the caller picks. Both public functions go
 * through start, which moves the callable to the heap and passes its pointer to thread_main. They
 * differ in whether the caller then joins the thread or it was created detached.
 */
#include "lib/thread_with_stack.h"

#include <pthread.h>

#include <memory>

#include "core/text.h"

namespace kw {

namespace {

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

Result<pthread_t> start(std::size_t stack_bytes, bool detached, std::function<void()> fn) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Error{os_error_text(rc)};
  rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  auto* owned = new std::function<void()>(std::move(fn));
  // Once the create succeeds, the new thread's unique_ptr owns the callable; after a failure no
  // thread took it, so it is deleted below.
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, owned);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete owned;
    return Error{os_error_text(rc)};
  }
  return thread;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
  auto thread = start(stack_bytes, false, std::move(fn));
  if (!thread) return thread.error();
  pthread_join(*thread, nullptr);
  return {};
}

Status spawn_detached_thread(std::size_t stack_bytes, std::function<void()> fn) {
  auto thread = start(stack_bytes, true, std::move(fn));
  if (!thread) return thread.error();
  return {};
}

}  // namespace kw
