/*
 * Plays the desktop inside the process: windows, tray, notifications, folders and the event loop
 * are plain records that a test sets up, drives and reads back. The shared state lives in one Impl
 * behind the mutex `m`. Simulated user actions go through post_and_wait(), which runs them on the
 * loop thread, or inline when no loop is running, and returns when they are done. Handlers and
 * observers are copied out under the lock and called after it is released, so they may call back
 * into the platform. Window calls end the process when they come from another thread while the
 * loop runs.
 */
#include "platform/memory/memory_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kw::memory {

using platform::Bytes;
using platform::Icon;
using platform::MenuEntry;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// A logical size in physical pixels, saturated to what the size type holds: a page can ask for
// any number.
std::uint32_t physical_extent(double logical, double scale) {
  // For instance 800 logical at scale 1.25 gives 1000. The negated test below also catches NaN,
  // which compares false with everything, so NaN and negative sizes become 0; converting them
  // directly would be undefined.
  const double v = logical * scale;
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Set while a thread runs loop work inline because no loop is running, so that code asking
// on_loop_thread() sees the same answer as on a real loop.
thread_local bool t_inline_loop_work = false;

// Marks data sealed by protect(); unprotect() refuses anything that does not begin with it.
constexpr char kProtectPrefix[] = "kwmem1:";
// XORed over the data in a repeating cycle. protect() and unprotect() must use the same bytes: a
// mismatch would raise no error but return different data.
constexpr std::uint8_t kProtectKey[] = {0x5a, 0xc3, 0x17, 0x88, 0x3e, 0xd1, 0x6b, 0x24};

// An opaque square of one colour, four bytes per pixel in the order red, green, blue, alpha: 32 *
// 32 * 4 = 4096 bytes.
Icon dummy_icon() {
  Icon icon;
  icon.width = 32;
  icon.height = 32;
  icon.rgba.assign(32 * 32 * 4, 0);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x20;
    icon.rgba[i + 1] = 0x80;
    icon.rgba[i + 2] = 0xc0;
    icon.rgba[i + 3] = 0xff;
  }
  return icon;
}

// Without a recorded normal geometry the current position and size take its place, so the result
// always has a rectangle to restore to.
platform::Placement placement_of(const WindowRecord& r) {
  const Rect current{r.position.x, r.position.y, r.inner_size.width, r.inner_size.height};
  return {r.position, r.inner_size, r.normal_geometry.value_or(current), r.maximized, r.fullscreen};
}

Error no_window(const std::string& label) {
  return Error{"no window labelled " + label};
}

// Lower case only, matching the digits protect() writes; an upper-case digit gives -1 and makes
// unprotect() refuse the data.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// `m` guards the fields except `exec` and `own_loop`. It is not recursive, so a function that
// takes it must not be called while it is held, and neither must a handler that may call back.
struct MemoryPlatform::Impl {
  // kNotStarted and kEnded are treated alike: posted work waits in the queue, waiting work runs
  // inline, and run_loop() may be entered.
  enum class LoopState { kNotStarted, kRunning, kEnded };

  // Shared between a waiting caller and its queued task, and guarded by `m`. `started` tells work
  // the loop has taken up from work it dropped when it ended.
  struct WaitItem {
    bool started = false;
    bool done = false;
  };

  struct Window {
    WindowRecord record;
    // In logical units; set_size() multiplies them by the window's scale before comparing.
    std::optional<double> min_width, min_height;
    // As it stood just before it was last hidden; none until it has been shown and hidden.
    std::optional<platform::Placement> shown;
  };

  std::mutex m;
  // Signals new tasks, finished waiting work, a quit and the end of the loop. Waiters with
  // different conditions share it, hence notify_all() everywhere: notify_one() could wake the
  // wrong one.
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  LoopState loop_state = LoopState::kNotStarted;
  std::thread::id loop_thread;
  bool quit_requested = false;
  int quit_code = 0;
  // Serialises loop work: the loop's tasks and the work run inline when no loop is running.
  std::mutex exec;
  // Joinable only after start_loop_thread(); a loop that the caller runs on a thread of its own
  // leaves it empty.
  std::thread own_loop;

  // Never null. Replaced as a whole and never edited, so a caller that took a copy can use it
  // without the lock while set_observer() installs another.
  std::shared_ptr<const Observer> observer = std::make_shared<Observer>();

  std::function<void(platform::Invocation)> invoke_handler;
  std::map<std::string, platform::SchemeHandler> schemes;

  std::vector<Window> windows;  // creation order
  // Returns true to keep the window open.
  std::function<bool(const std::string&)> close_hook;
  std::vector<Rect> monitors{Rect{0, 0, 1920, 1080}};

  bool tray_created = false;
  bool tray_fails = false;
  platform::TraySpec tray;

  std::vector<EmittedEvent> events;
  std::vector<Notification> notifications;
  bool notifications_fail = false;
  bool protection_fails = false;
  // While set, protecting and unprotecting wait, as for a keyring prompt left open.
  bool protection_blocks = false;
  // Lets a test see that a call has really reached the wait before it lifts the block.
  int protection_waiters = 0;
  std::condition_variable protection_cv;
  // Used up by one pick_folder() call.
  std::optional<std::string> next_pick;
  std::optional<std::string> last_pick_title;
  bool autostart = false;
  bool autostart_fails = false;
  bool second = false;
  std::function<void()> on_second;
  std::vector<platform::Disk> disks;
  std::optional<std::string> config_base, documents, device;
  // When set, it is the answer of app_config_dir() for any identifier; otherwise the base class
  // works the folder out.
  std::optional<std::string> config_dir;
  std::map<std::string, std::string> env;
  std::vector<std::string> opened_folders;
  std::vector<InstallerStart> installers;
  std::optional<std::string> installer_error;
  std::optional<Icon> icon = dummy_icon();

  // Takes `m`, so it must be called without it.
  std::shared_ptr<const Observer> obs() {
    std::lock_guard g(m);
    return observer;
  }

  // The flag comes first: inline work counts as loop work even though its thread is not
  // `loop_thread`.
  bool on_loop() {
    if (t_inline_loop_work) return true;
    std::lock_guard g(m);
    return loop_state == LoopState::kRunning && loop_thread == std::this_thread::get_id();
  }

  // Window calls belong on the loop thread; the GTK shell would fail there in ways that are
  // hard to trace, so a misplaced call ends the test at once with the call's name.
  void require_loop(const char* what) {
    // With no loop running no thread is wrong, so unit tests without a loop may call window
    // functions from anywhere.
    if (t_inline_loop_work) return;
    std::lock_guard g(m);
    if (loop_state == LoopState::kRunning && loop_thread != std::this_thread::get_id()) {
      std::fprintf(stderr, "memory platform: %s called off the event-loop thread\n", what);
      std::abort();
    }
  }

  // Call it with `m` held, and drop the pointer before releasing it: creating or closing a window
  // can move the elements of the vector.
  Window* find(const std::string& label) {
    for (auto& w : windows)
      if (w.record.label == label) return &w;
    return nullptr;
  }

  void window_op(const std::string& label, const std::string& op) {
    auto o = obs();
    if (o->on_window_op) o->on_window_op(label, op);
  }

  // Edits a window record under the lock, then reports the operation.
  Status edit(const char* what, const std::string& label, const std::string& op,
              const std::function<void(Window&)>& change) {
    // `change` runs with `m` held and must touch nothing but the window it is given. An unknown
    // label returns an error and reports no operation.
    require_loop(what);
    {
      std::lock_guard g(m);
      Window* w = find(label);
      if (!w) return no_window(label);
      change(*w);
    }
    window_op(label, op);
    return {};
  }

  template <class T>
  Result<T> read(const char* what, const std::string& label,
                 const std::function<T(const WindowRecord&)>& get) {
    // The value is computed under the lock and returned as a copy, so no reference into the record
    // gets out.
    require_loop(what);
    std::lock_guard g(m);
    Window* w = find(label);
    if (!w) return no_window(label);
    return get(w->record);
  }

  void run_inline(const std::function<void()>& fn) {
    // Holding `exec` keeps this work from overlapping a loop task or another thread's inline work.
    // A nested post_and_wait() inside `fn` sees the flag and calls directly; taking `exec` a
    // second time would deadlock.
    std::lock_guard e(exec);
    const bool was = t_inline_loop_work;
    t_inline_loop_work = true;
    fn();
    t_inline_loop_work = was;
  }
};

MemoryPlatform::MemoryPlatform() : impl_(std::make_unique<Impl>()) {}

// The loop thread works on *impl_, so it must be joined before the members go; destroying a
// joinable std::thread would also terminate the process.
MemoryPlatform::~MemoryPlatform() {
  stop_loop_thread();
}

// ---- Set-up ------------------------------------------------------------------------------------

void MemoryPlatform::set_observer(Observer o) {
  // A callback already under way finishes with the observer it took; later ones use the new one.
  auto p = std::make_shared<const Observer>(std::move(o));
  std::lock_guard g(impl_->m);
  impl_->observer = std::move(p);
}
// Like the setters after it, this only stores a value that the matching platform call reads the
// next time; no observer is told.
void MemoryPlatform::set_config_base_dir(std::optional<std::string> dir) {
  std::lock_guard g(impl_->m);
  impl_->config_base = std::move(dir);
}
void MemoryPlatform::set_config_dir(std::optional<std::string> dir) {
  std::lock_guard g(impl_->m);
  impl_->config_dir = std::move(dir);
}
void MemoryPlatform::set_documents_dir(std::optional<std::string> dir) {
  std::lock_guard g(impl_->m);
  impl_->documents = std::move(dir);
}
void MemoryPlatform::set_device_name(std::optional<std::string> name) {
  std::lock_guard g(impl_->m);
  impl_->device = std::move(name);
}
// nullopt removes the variable, which env() then reports as missing; an empty string stays a set
// value.
void MemoryPlatform::set_env(const std::string& name, std::optional<std::string> value) {
  std::lock_guard g(impl_->m);
  if (value)
    impl_->env[name] = *value;
  else
    impl_->env.erase(name);
}
void MemoryPlatform::set_disks(std::vector<platform::Disk> disks) {
  std::lock_guard g(impl_->m);
  impl_->disks = std::move(disks);
}
void MemoryPlatform::set_next_pick(std::optional<std::string> path) {
  std::lock_guard g(impl_->m);
  impl_->next_pick = std::move(path);
}
void MemoryPlatform::set_autostart_fails(bool fails) {
  std::lock_guard g(impl_->m);
  impl_->autostart_fails = fails;
}
void MemoryPlatform::set_notifications_fail(bool fails) {
  std::lock_guard g(impl_->m);
  impl_->notifications_fail = fails;
}
void MemoryPlatform::set_protection_fails(bool fails) {
  std::lock_guard g(impl_->m);
  impl_->protection_fails = fails;
}
void MemoryPlatform::set_protection_blocks(bool blocks) {
  {
    std::lock_guard g(impl_->m);
    impl_->protection_blocks = blocks;
  }
  // Every blocked protect() and unprotect() is released, and each then reads the failure setting
  // as it stands at that moment.
  impl_->protection_cv.notify_all();
}
int MemoryPlatform::protection_waiters() {
  std::lock_guard g(impl_->m);
  return impl_->protection_waiters;
}
void MemoryPlatform::set_icon(std::optional<Icon> icon) {
  std::lock_guard g(impl_->m);
  impl_->icon = std::move(icon);
}
void MemoryPlatform::set_monitors(std::vector<Rect> monitors) {
  std::lock_guard g(impl_->m);
  impl_->monitors = std::move(monitors);
}
void MemoryPlatform::set_tray_fails(bool fails) {
  std::lock_guard g(impl_->m);
  impl_->tray_fails = fails;
}
void MemoryPlatform::set_installer_fails(std::optional<std::string> error) {
  std::lock_guard g(impl_->m);
  impl_->installer_error = std::move(error);
}
void MemoryPlatform::set_is_second_instance(bool second) {
  std::lock_guard g(impl_->m);
  impl_->second = second;
}
void MemoryPlatform::set_autostart_enabled(bool enabled) {
  std::lock_guard g(impl_->m);
  impl_->autostart = enabled;
}

// Changes the record behind the platform's back: no operation is reported, any thread may call it,
// and an unknown label is ignored. `change` runs under the lock and must not call the platform.
void MemoryPlatform::update_window(const std::string& label,
                                   const std::function<void(WindowRecord&)>& change) {
  std::lock_guard g(impl_->m);
  if (auto* w = impl_->find(label)) change(w->record);
}

// ---- Simulations -------------------------------------------------------------------------------

void MemoryPlatform::invoke(platform::Invocation inv) {
  // std::function needs a copyable callable; the shared pointer lets the task be copied without
  // copying the invocation, which is moved out once for the handler.
  auto shared = std::make_shared<platform::Invocation>(std::move(inv));
  // Returns when the handler has returned, whether or not it has responded by then.
  post_and_wait([this, shared] {
    std::function<void(platform::Invocation)> handler;
    {
      std::lock_guard g(impl_->m);
      handler = impl_->invoke_handler;
    }
    if (!handler) {
      shared->respond(platform::Reply::fail("no page bridge is installed"));
      return;
    }
    handler(std::move(*shared));
  });
}

// A check entry flips before the handler runs, so is_checked() called from the handler gives the
// new state. Entries of other kinds change nothing, and the handler gets the id even when no entry
// has it.
void MemoryPlatform::tray_menu(const std::string& id) {
  post_and_wait([this, id] {
    std::function<void(const std::string&)> on_menu;
    {
      std::lock_guard g(impl_->m);
      if (!impl_->tray_created) return;
      for (auto& e : impl_->tray.menu)
        if (e.id == id && e.kind == MenuEntry::Kind::kCheck) e.checked = !e.checked;
      on_menu = impl_->tray.on_menu;
    }
    if (on_menu) on_menu(id);
  });
}

void MemoryPlatform::tray_click(platform::TrayClick click) {
  post_and_wait([this, click] {
    std::function<void(const platform::TrayClick&)> on_click;
    {
      std::lock_guard g(impl_->m);
      // Without a tray there is nothing to click, so the click is dropped.
      if (!impl_->tray_created) return;
      on_click = impl_->tray.on_click;
    }
    if (on_click) on_click(click);
  });
}

// The order seen by an observer is "close-request", then the hook's own operations, then "destroy"
// unless the hook returned true. With no hook the window closes.
void MemoryPlatform::request_close(const std::string& label) {
  post_and_wait([this, label] {
    std::function<bool(const std::string&)> hook;
    {
      std::lock_guard g(impl_->m);
      if (!impl_->find(label)) return;
      hook = impl_->close_hook;
    }
    impl_->window_op(label, "close-request");
    const bool keep = hook && hook(label);
    // The hook may have closed the window itself; close() then finds no such label, and that error
    // does not matter here.
    if (!keep) (void)close(label);
  });
}

// The arguments and the folder are ignored, as a second start hands over nothing but the fact that
// it happened. Nothing happens before claim_single_instance() has stored a handler.
void MemoryPlatform::second_instance(const std::vector<std::string>&, const std::string&) {
  post_and_wait([this] {
    std::function<void()> on_second;
    {
      std::lock_guard g(impl_->m);
      on_second = impl_->on_second;
    }
    if (on_second) on_second();
  });
}

void MemoryPlatform::scheme_request(const std::string& scheme, platform::SchemeRequest req,
                                    platform::SchemeResponder respond) {
  auto shared_req = std::make_shared<platform::SchemeRequest>(std::move(req));
  post_and_wait([this, scheme, shared_req, respond = std::move(respond)]() mutable {
    platform::SchemeHandler handler;
    {
      std::lock_guard g(impl_->m);
      auto it = impl_->schemes.find(scheme);
      if (it != impl_->schemes.end()) handler = it->second;
    }
    // A scheme nobody registered still gets an answer, status 404 with no headers or body, so the
    // requester is not left waiting.
    if (!handler) {
      respond(platform::SchemeResponse{404, {}, {}});
      return;
    }
    handler(std::move(*shared_req), std::move(respond));
  });
}

// ---- Observation -------------------------------------------------------------------------------

std::vector<WindowRecord> MemoryPlatform::window_records() {
  std::lock_guard g(impl_->m);
  std::vector<WindowRecord> out;
  for (const auto& w : impl_->windows) out.push_back(w.record);
  return out;
}
std::optional<WindowRecord> MemoryPlatform::window_record(const std::string& label) {
  std::lock_guard g(impl_->m);
  if (auto* w = impl_->find(label)) return w->record;
  return std::nullopt;
}
std::vector<MenuEntry> MemoryPlatform::tray_entries() {
  std::lock_guard g(impl_->m);
  // Creation is checked first, so the result is empty until create_tray() has succeeded.
  return impl_->tray_created ? impl_->tray.menu : std::vector<MenuEntry>{};
}
bool MemoryPlatform::tray_created() {
  std::lock_guard g(impl_->m);
  return impl_->tray_created;
}
std::optional<platform::TraySpec> MemoryPlatform::tray_spec() {
  std::lock_guard g(impl_->m);
  if (!impl_->tray_created) return std::nullopt;
  return impl_->tray;
}
std::vector<EmittedEvent> MemoryPlatform::events() {
  std::lock_guard g(impl_->m);
  return impl_->events;
}
std::vector<Notification> MemoryPlatform::notifications() {
  std::lock_guard g(impl_->m);
  return impl_->notifications;
}
std::vector<InstallerStart> MemoryPlatform::installer_starts() {
  std::lock_guard g(impl_->m);
  return impl_->installers;
}
std::vector<std::string> MemoryPlatform::opened_folders() {
  std::lock_guard g(impl_->m);
  return impl_->opened_folders;
}
bool MemoryPlatform::autostart_enabled() {
  std::lock_guard g(impl_->m);
  return impl_->autostart;
}
std::optional<std::string> MemoryPlatform::last_pick_title() {
  std::lock_guard g(impl_->m);
  return impl_->last_pick_title;
}

// One lock covers the whole snapshot, so windows and tray belong to the same moment. It shows the
// raw records: a hidden maximized window is "maximized" here, while is_maximized() says false.
Json MemoryPlatform::state_json() {
  std::lock_guard g(impl_->m);
  Json windows = Json::array();
  for (const auto& w : impl_->windows) {
    const auto& r = w.record;
    windows.push_back(
        {{"label", r.label},
         {"url", r.url},
         {"title", r.title},
         {"visible", r.visible},
         {"minimized", r.minimized},
         {"maximized", r.maximized},
         {"fullscreen", r.fullscreen},
         {"decorations", r.decorated},
         {"focused", r.focused},
         {"position", {{"x", r.position.x}, {"y", r.position.y}}},
         {"inner_size", {{"width", r.inner_size.width}, {"height", r.inner_size.height}}}});
  }
  Json tray = Json::array();
  if (impl_->tray_created) {
    for (const auto& e : impl_->tray.menu) {
      const char* kind = e.kind == MenuEntry::Kind::kCheck       ? "check"
                         : e.kind == MenuEntry::Kind::kSeparator ? "separator"
                                                                 : "plain";
      tray.push_back({{"id", e.id}, {"text", e.text}, {"checked", e.checked}, {"kind", kind}});
    }
  }
  return Json{{"windows", windows},
              {"tray", tray},
              {"tray_created", impl_->tray_created},
              {"autostart", impl_->autostart}};
}

// ---- Event loop --------------------------------------------------------------------------------

void MemoryPlatform::start_loop_thread() {
  std::promise<void> started;
  auto ready = started.get_future();
  impl_->own_loop =
      std::thread([this, &started] { run_loop([&started] { started.set_value(); }); });
  // The ready task runs from inside the loop, so after this wait the state is kRunning, and a
  // following post_and_wait() goes to the new thread and not inline.
  ready.wait();
}

// Does nothing without an own loop thread. It must not be called on that thread, which cannot join
// itself.
void MemoryPlatform::stop_loop_thread() {
  if (!impl_->own_loop.joinable()) return;
  // quit() is posted, not called directly, so that tasks already in the queue run first; a direct
  // call would drop them.
  post([this] { quit(0); });
  impl_->own_loop.join();
}

int MemoryPlatform::run_loop(std::function<void()> ready) {
  auto& s = *impl_;
  std::unique_lock l(s.m);
  if (s.loop_state == Impl::LoopState::kRunning) {
    std::fputs("memory platform: run_loop called while the loop runs\n", stderr);
    std::abort();
  }
  s.loop_state = Impl::LoopState::kRunning;
  s.loop_thread = std::this_thread::get_id();
  // The loop starts with no quit pending: only a quit() made after this point ends it.
  s.quit_requested = false;
  s.quit_code = 0;
  // In front of work posted before the loop started, so `ready` is the first task to run.
  if (ready) s.queue.push_front(std::move(ready));
  for (;;) {
    s.cv.wait(l, [&] { return s.quit_requested || !s.queue.empty(); });
    // Quitting goes before waiting tasks: with three in the queue and a quit set, none of the
    // three runs.
    if (s.quit_requested) break;
    auto task = std::move(s.queue.front());
    s.queue.pop_front();
    // Tasks call platform functions that take `m`, so it must be free while they run.
    l.unlock();
    {
      std::lock_guard e(s.exec);
      task();
    }
    // Destroys the task's captures while `m` is free, since their destructors may call the
    // platform.
    task = nullptr;
    l.lock();
  }
  s.loop_state = Impl::LoopState::kEnded;
  s.loop_thread = {};
  // Moved out under the lock but destroyed after it. A caller waiting on one of these tasks is
  // woken below and runs its work itself.
  auto dropped = std::move(s.queue);
  s.queue.clear();
  const int code = s.quit_code;
  l.unlock();
  s.cv.notify_all();
  dropped.clear();  // outside the lock: dropping a task may release what it holds
  return code;
}

// Returns at once, from any thread. Without a loop the work stays in the queue until one runs.
void MemoryPlatform::post(std::function<void()> fn) {
  {
    std::lock_guard g(impl_->m);
    impl_->queue.push_back(std::move(fn));
  }
  impl_->cv.notify_all();
}

// Three ways to run `fn`: directly on the loop thread, inline when no loop is running, or queued
// with the caller blocked until it is done. In each case it has finished on return.
void MemoryPlatform::post_and_wait(std::function<void()> fn) {
  auto& s = *impl_;
  if (s.on_loop()) {
    // Queueing here would deadlock, as the loop thread would wait for a task only it can run.
    fn();
    return;
  }
  auto item = std::make_shared<Impl::WaitItem>();
  std::unique_lock l(s.m);
  if (s.loop_state != Impl::LoopState::kRunning) {
    // No loop serves the queue (a unit test without one, or after the loop ended): run the
    // work here, one piece at a time as the loop would.
    l.unlock();
    s.run_inline(fn);
    return;
  }
  // `fn` is captured by reference, which works because this call does not return while the task
  // can still run. The item is shared, so it lives as long as either side needs it.
  s.queue.push_back([&s, item, &fn] {
    {
      std::lock_guard g(s.m);
      item->started = true;
    }
    fn();
    {
      std::lock_guard g(s.m);
      item->done = true;
    }
    s.cv.notify_all();
  });
  s.cv.notify_all();
  // Ends when the work is done, or when the loop has gone without starting it. Started work is
  // always waited for, so it cannot run twice.
  s.cv.wait(l, [&] {
    return item->done || (s.loop_state != Impl::LoopState::kRunning && !item->started);
  });
  if (!item->done) {
    // The loop ended before it came to this work; it was dropped with the queue.
    l.unlock();
    s.run_inline(fn);
  }
}

bool MemoryPlatform::on_loop_thread() {
  return impl_->on_loop();
}

// May be called from any thread. The running task finishes first, and when called more than once
// the last code counts.
void MemoryPlatform::quit(int code) {
  {
    std::lock_guard g(impl_->m);
    impl_->quit_requested = true;
    impl_->quit_code = code;
  }
  impl_->cv.notify_all();
}

// The observer comes first because nothing runs afterwards. _Exit() calls no destructors or exit
// handlers and need not flush streams, hence the two flushes.
void MemoryPlatform::exit_now(int code) {
  auto o = impl_->obs();
  if (o->on_exit) o->on_exit(code);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// ---- Page bridge and scheme --------------------------------------------------------------------

void MemoryPlatform::set_invoke_handler(std::function<void(platform::Invocation)> handler) {
  std::lock_guard g(impl_->m);
  impl_->invoke_handler = std::move(handler);
}

void MemoryPlatform::emit(const std::string& target, const std::string& event,
                          const Json& payload) {
  // The last field stays empty because this event came as a value; emit_json_text() keeps the
  // exact text beside the parsed value.
  record_event(EmittedEvent{target, event, payload, {}});
}

void MemoryPlatform::emit_json_text(const std::string& target, const std::string& event,
                                    const std::string& payload_json) {
  record_event(EmittedEvent{target, event, Json::parse(payload_json), payload_json});
}

// The event is stored before the observer is called, so an observer that reads events() already
// finds it there. The thread is not checked.
void MemoryPlatform::record_event(const EmittedEvent& e) {
  std::shared_ptr<const Observer> o;
  {
    std::lock_guard g(impl_->m);
    impl_->events.push_back(e);
    o = impl_->observer;
  }
  if (o->on_event) o->on_event(e);
}

std::string MemoryPlatform::local_url(const std::string& path) {
  return "kwapp://localhost" + path;
}

// Registering the same scheme again replaces its handler.
void MemoryPlatform::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  std::lock_guard g(impl_->m);
  impl_->schemes[scheme] = std::move(handler);
}

// ---- Windows -----------------------------------------------------------------------------------

Status MemoryPlatform::create_window(const platform::WindowSpec& spec) {
  impl_->require_loop("create_window");
  {
    std::lock_guard g(impl_->m);
    // Labels identify windows in every other call, so a second one with the same label is refused
    // and nothing is recorded.
    if (impl_->find(spec.label))
      return Error{"a window labelled " + spec.label + " already exists"};
    Impl::Window w;
    auto& r = w.record;
    r.label = spec.label;
    r.url = spec.url;
    r.title = spec.title;
    r.visible = spec.visible;
    r.decorated = spec.decorations;
    // The system places new windows; cascade them a little as a desktop would.
    const auto n = static_cast<std::int32_t>(impl_->windows.size());
    // With two windows open the third goes to 100 + 60, 80 + 60, that is 160, 140. The count is of
    // windows open now, so a position can come up again after one is closed.
    r.position = Point{100 + 30 * n, 80 + 30 * n};
    r.inner_size =
        Size{physical_extent(spec.width, r.scale), physical_extent(spec.height, r.scale)};
    w.min_width = spec.min_width;
    w.min_height = spec.min_height;
    impl_->windows.push_back(std::move(w));
  }
  // Reported after the lock is released, when the new window can already be found by the observer.
  impl_->window_op(spec.label, "create");
  return {};
}

bool MemoryPlatform::has_window(const std::string& label) {
  impl_->require_loop("has_window");
  std::lock_guard g(impl_->m);
  return impl_->find(label) != nullptr;
}

std::vector<std::string> MemoryPlatform::list_windows() {
  impl_->require_loop("list_windows");
  std::lock_guard g(impl_->m);
  std::vector<std::string> out;
  for (const auto& w : impl_->windows) out.push_back(w.record.label);
  return out;
}

Result<bool> MemoryPlatform::is_visible(const std::string& label) {
  return impl_->read<bool>("is_visible", label, [](const WindowRecord& r) { return r.visible; });
}
Result<bool> MemoryPlatform::is_minimized(const std::string& label) {
  return impl_->read<bool>("is_minimized", label,
                           [](const WindowRecord& r) { return r.minimized; });
}
// A hidden window is off the screen, and the window system answers for it as X11 does: at 0,0
// and not maximized, whatever it is to be when shown again.
Result<bool> MemoryPlatform::is_maximized(const std::string& label) {
  return impl_->read<bool>("is_maximized", label,
                           [](const WindowRecord& r) { return r.visible && r.maximized; });
}
// Unlike is_maximized(), this gives the recorded state for a hidden window too.
Result<bool> MemoryPlatform::is_fullscreen(const std::string& label) {
  return impl_->read<bool>("is_fullscreen", label,
                           [](const WindowRecord& r) { return r.fullscreen; });
}
Result<bool> MemoryPlatform::is_decorated(const std::string& label) {
  return impl_->read<bool>("is_decorated", label,
                           [](const WindowRecord& r) { return r.decorated; });
}

// Only visibility changes: position, size and the maximized flag come back as recorded, and focus
// needs a call of its own.
Status MemoryPlatform::show(const std::string& label) {
  return impl_->edit("show", label, "show", [](Impl::Window& w) { w.record.visible = true; });
}
Status MemoryPlatform::hide(const std::string& label) {
  return impl_->edit("hide", label, "hide", [](Impl::Window& w) {
    // Taken before the flag is cleared, and only from a visible window: hiding twice must not
    // replace the placement the user last saw with changes made while it was hidden.
    if (w.record.visible) w.shown = placement_of(w.record);
    w.record.visible = false;
    w.record.focused = false;
  });
}
Status MemoryPlatform::focus(const std::string& label) {
  impl_->require_loop("focus");
  {
    std::lock_guard g(impl_->m);
    if (!impl_->find(label)) return no_window(label);
    // Sets every window's flag in one pass, so at most one has the focus. This is why edit(),
    // which changes a single window, is not used.
    for (auto& w : impl_->windows) w.record.focused = w.record.label == label;
  }
  impl_->window_op(label, "focus");
  return {};
}
Status MemoryPlatform::unminimize(const std::string& label) {
  return impl_->edit("unminimize", label, "unminimize",
                     [](Impl::Window& w) { w.record.minimized = false; });
}
// Only the flag is set; the recorded position and size stay as they are.
Status MemoryPlatform::maximize(const std::string& label) {
  return impl_->edit("maximize", label, "maximize",
                     [](Impl::Window& w) { w.record.maximized = true; });
}
Status MemoryPlatform::request_attention(const std::string& label) {
  return impl_->edit("request_attention", label, "attention",
                     [](Impl::Window& w) { ++w.record.attention_requests; });
}
Status MemoryPlatform::navigate(const std::string& label, const std::string& url) {
  return impl_->edit("navigate", label, "navigate", [&](Impl::Window& w) { w.record.url = url; });
}
Status MemoryPlatform::set_position(const std::string& label, Point p) {
  return impl_->edit("set_position", label, "move",
                     [&](Impl::Window& w) { w.record.position = p; });
}
Status MemoryPlatform::set_size(const std::string& label, Size s) {
  return impl_->edit("set_size", label, "resize", [&](Impl::Window& w) {
    // The content area never goes below the window's minimum size.
    const double scale = w.record.scale;
    // A minimum of 400 at scale 1.5 is 600 pixels, so a requested width of 500 becomes 600. A
    // window without a minimum takes any size.
    if (w.min_width) s.width = std::max(s.width, static_cast<std::uint32_t>(*w.min_width * scale));
    if (w.min_height)
      s.height = std::max(s.height, static_cast<std::uint32_t>(*w.min_height * scale));
    w.record.inner_size = s;
  });
}
Status MemoryPlatform::set_fullscreen(const std::string& label, bool on) {
  return impl_->edit("set_fullscreen", label, on ? "fullscreen" : "unfullscreen",
                     [&](Impl::Window& w) { w.record.fullscreen = on; });
}
Status MemoryPlatform::set_decorations(const std::string& label, bool on) {
  return impl_->edit("set_decorations", label, on ? "decorate" : "undecorate",
                     [&](Impl::Window& w) { w.record.decorated = on; });
}
// A visible window gives its recorded position, a hidden one 0,0; shown_placement() still knows
// where it was.
Result<Point> MemoryPlatform::outer_position(const std::string& label) {
  return impl_->read<Point>("outer_position", label,
                            [](const WindowRecord& r) { return r.visible ? r.position : Point{}; });
}
Result<Size> MemoryPlatform::inner_size(const std::string& label) {
  return impl_->read<Size>("inner_size", label, [](const WindowRecord& r) { return r.inner_size; });
}
Result<std::optional<platform::Placement>> MemoryPlatform::shown_placement(
    const std::string& label) {
  // Three answers: the current placement of a visible window, the saved one of a hidden window,
  // and an empty value, not an error, for a window that was never hidden while visible.
  impl_->require_loop("shown_placement");
  std::lock_guard g(impl_->m);
  const Impl::Window* w = impl_->find(label);
  if (!w) return no_window(label);
  if (w->record.visible) return std::optional<platform::Placement>(placement_of(w->record));
  return w->shown;
}

// Closes without asking the close hook; only request_close() consults it.
Status MemoryPlatform::close(const std::string& label) {
  impl_->require_loop("close");
  {
    std::lock_guard g(impl_->m);
    auto& ws = impl_->windows;
    auto it = std::find_if(ws.begin(), ws.end(),
                           [&](const Impl::Window& w) { return w.record.label == label; });
    if (it == ws.end()) return no_window(label);
    ws.erase(it);
  }
  impl_->window_op(label, "destroy");
  return {};
}

std::vector<Rect> MemoryPlatform::monitors() {
  std::lock_guard g(impl_->m);
  return impl_->monitors;
}

void MemoryPlatform::set_close_hook(std::function<bool(const std::string& label)> hook) {
  std::lock_guard g(impl_->m);
  impl_->close_hook = std::move(hook);
}

// ---- Tray --------------------------------------------------------------------------------------

Status MemoryPlatform::create_tray(platform::TraySpec spec) {
  impl_->require_loop("create_tray");
  std::lock_guard g(impl_->m);
  // A failed creation leaves an earlier tray as it was; a successful one replaces its menu and
  // handlers.
  if (impl_->tray_fails) return Error{"the tray icon could not be created"};
  impl_->tray = std::move(spec);
  impl_->tray_created = true;
  return {};
}

// An entry that exists but is not a check entry is an error as well, not false.
Result<bool> MemoryPlatform::is_checked(const std::string& entry_id) {
  impl_->require_loop("is_checked");
  std::lock_guard g(impl_->m);
  for (const auto& e : impl_->tray.menu)
    if (e.id == entry_id && e.kind == MenuEntry::Kind::kCheck) return e.checked;
  return Error{"no check entry " + entry_id + " in the tray menu"};
}

// The observer hears only of a change that was made, and after the lock is released; an unknown id
// returns an error.
Status MemoryPlatform::set_text(const std::string& entry_id, const std::string& text) {
  impl_->require_loop("set_text");
  std::shared_ptr<const Observer> o;
  {
    std::lock_guard g(impl_->m);
    auto& menu = impl_->tray.menu;
    auto it = std::find_if(menu.begin(), menu.end(),
                           [&](const MenuEntry& e) { return e.id == entry_id; });
    if (it == menu.end()) return Error{"no entry " + entry_id + " in the tray menu"};
    it->text = text;
    o = impl_->observer;
  }
  if (o->on_tray_text) o->on_tray_text(entry_id, text);
  return {};
}

// ---- Desktop -----------------------------------------------------------------------------------

Status MemoryPlatform::notify(const std::string& title, const std::string& body) {
  Notification n{title, body};
  std::shared_ptr<const Observer> o;
  {
    std::lock_guard g(impl_->m);
    // A failed notification is neither recorded nor reported to the observer.
    if (impl_->notifications_fail) return Error{"the notification could not be shown"};
    impl_->notifications.push_back(n);
    o = impl_->observer;
  }
  if (o->on_notification) o->on_notification(n);
  return {};
}

std::optional<std::string> MemoryPlatform::pick_folder(const std::string& title) {
  std::lock_guard g(impl_->m);
  impl_->last_pick_title = title;
  // Returns the prepared path and clears it, so the next call gives nullopt, like a dialog the
  // user cancelled, unless a new path is set.
  return std::exchange(impl_->next_pick, std::nullopt);
}

// One failure setting covers reading, enabling and disabling; a failed call leaves the stored
// state unchanged.
Result<bool> MemoryPlatform::autostart_is_enabled() {
  std::lock_guard g(impl_->m);
  if (impl_->autostart_fails) return Error{"the start-at-login entry could not be read"};
  return impl_->autostart;
}
Status MemoryPlatform::enable_autostart() {
  std::lock_guard g(impl_->m);
  if (impl_->autostart_fails) return Error{"the start-at-login entry could not be written"};
  impl_->autostart = true;
  return {};
}
Status MemoryPlatform::disable_autostart() {
  std::lock_guard g(impl_->m);
  if (impl_->autostart_fails) return Error{"the start-at-login entry could not be removed"};
  impl_->autostart = false;
  return {};
}

platform::InstanceRole MemoryPlatform::claim_single_instance(const std::string&,
                                                             std::function<void()> on_second) {
  std::lock_guard g(impl_->m);
  // A second instance's handler is not stored, since that process is expected to end.
  if (impl_->second) return platform::InstanceRole::kSecondary;
  impl_->on_second = std::move(on_second);
  return platform::InstanceRole::kPrimary;
}

bool MemoryPlatform::protection_failing() {
  // Asked before `m` is taken below, because on_loop() locks it too.
  const bool loop = impl_->on_loop();
  std::unique_lock g(impl_->m);
  if (impl_->protection_blocks) {
    // The real shell's event loop would freeze here until the user answers the prompt.
    if (loop)
      std::fputs("memory platform: the data protection waits on the event-loop thread\n", stderr);
    ++impl_->protection_waiters;
    // The wait releases `m`, so the setters and the waiter count stay usable meanwhile. The
    // failure setting is read after it, which lets a test choose the outcome while the call is
    // blocked.
    impl_->protection_cv.wait(g, [&] { return !impl_->protection_blocks; });
    --impl_->protection_waiters;
  }
  return impl_->protection_fails;
}

// The result is the prefix and two hex digits for each byte: 3 bytes give 7 + 6 = 13. The size
// without the final null is used, so that no zero byte gets into the output.
Result<Bytes> MemoryPlatform::protect(const Bytes& plain) {
  if (protection_failing()) return Error{"the data protection is not available"};
  static constexpr char kHex[] = "0123456789abcdef";
  Bytes out(kProtectPrefix, kProtectPrefix + sizeof(kProtectPrefix) - 1);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const std::uint8_t b = plain[i] ^ kProtectKey[i % sizeof(kProtectKey)];
    out.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
    out.push_back(static_cast<std::uint8_t>(kHex[b & 0xf]));
  }
  return out;
}

// Reverses protect(). A wrong prefix, an odd number of digits or a character that is not a digit
// gives the same error, and no partial data is returned. The prefix alone gives empty data.
Result<Bytes> MemoryPlatform::unprotect(const Bytes& sealed) {
  const std::size_t n = sizeof(kProtectPrefix) - 1;
  if (protection_failing()) return Error{"the data protection is not available"};
  const Error bad{"the protected data could not be unprotected"};
  if (sealed.size() < n || !std::equal(kProtectPrefix, kProtectPrefix + n, sealed.begin()))
    return bad;
  if ((sealed.size() - n) % 2 != 0) return bad;
  Bytes out;
  // `i` steps over pairs of digits while `k` counts decoded bytes, because the key position
  // follows the plain data: i = 7 goes with k = 0, i = 9 with k = 1.
  for (std::size_t i = n, k = 0; i < sealed.size(); i += 2, ++k) {
    const int hi = hex_value(static_cast<char>(sealed[i]));
    const int lo = hex_value(static_cast<char>(sealed[i + 1]));
    if (hi < 0 || lo < 0) return bad;
    out.push_back(static_cast<std::uint8_t>((hi << 4 | lo) ^ kProtectKey[k % sizeof(kProtectKey)]));
  }
  return out;
}

std::vector<platform::Disk> MemoryPlatform::list_disks() {
  std::lock_guard g(impl_->m);
  return impl_->disks;
}
std::optional<std::string> MemoryPlatform::config_base_dir() {
  std::lock_guard g(impl_->m);
  return impl_->config_base;
}
// The lock is released before the base class is called, so that it can use members that take it
// again, such as config_base_dir().
std::optional<std::string> MemoryPlatform::app_config_dir(const std::string& identifier) {
  {
    std::lock_guard g(impl_->m);
    if (impl_->config_dir) return impl_->config_dir;
  }
  return Desktop::app_config_dir(identifier);
}
std::optional<std::string> MemoryPlatform::documents_dir() {
  std::lock_guard g(impl_->m);
  return impl_->documents;
}
std::optional<std::string> MemoryPlatform::device_name() {
  std::lock_guard g(impl_->m);
  return impl_->device;
}
// Answers from the test's own map and never from the process environment, so the machine's
// settings cannot affect a test.
std::optional<std::string> MemoryPlatform::env(const std::string& name) {
  std::lock_guard g(impl_->m);
  auto it = impl_->env.find(name);
  if (it == impl_->env.end()) return std::nullopt;
  return it->second;
}
// Only records the path; nothing is opened, and the folder need not exist.
Status MemoryPlatform::open_folder(const std::string& path) {
  std::lock_guard g(impl_->m);
  impl_->opened_folders.push_back(path);
  return {};
}
Status MemoryPlatform::start_installer(const std::string& program,
                                       const std::vector<std::string>& args) {
  {
    std::lock_guard g(impl_->m);
    // With an error set the start is not recorded and the observer is not called. Otherwise the
    // start is only noted, and no program runs.
    if (impl_->installer_error) return Error{*impl_->installer_error};
    impl_->installers.push_back({program, args});
  }
  auto o = impl_->obs();
  if (o->on_installer) o->on_installer(InstallerStart{program, args});
  return {};
}
std::optional<Icon> MemoryPlatform::app_icon() {
  std::lock_guard g(impl_->m);
  return impl_->icon;
}

}  // namespace kw::memory
