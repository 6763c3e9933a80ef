#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/runtime.h"
#include "kept/video_scheme.h"
#include "lib/app.h"
#include "lib/bridge.h"
#include "lib/main_window.h"
#include "lib/setup.h"
#include "lib/thread_with_stack.h"
#include "lib/window_state.h"

namespace kw {

namespace {

// What one run assembles. It lives until the process ends: detached tasks and the drive-watch
// thread hold the App after the event loop has returned, so it is never freed (and stays
// reachable, so leak checkers do not count it).
struct Assembly {
  AppContext context;
  Runtime runtime;
  std::unique_ptr<App> app;
};

Assembly& keep_for_process(std::unique_ptr<Assembly> a) {
  static auto* kept = new std::vector<std::unique_ptr<Assembly>>;
  kept->push_back(std::move(a));
  return *kept->back();
}

// A start-up that cannot go on (the main window cannot be created, setup failed): the text on
// standard error and exit code 101, the code of every fatal start-up path, through exit_now so
// the platform can still report the end.
[[noreturn]] void fatal(platform::Platform& platform, const std::string& text) {
  std::fprintf(stderr, "error while running KestrelWing: %s\n", text.c_str());
  platform.exit_now(101);
  std::abort();  // exit_now does not return; this tells the compiler so
}

platform::WindowSpec main_window_spec(platform::Platform& platform, const WindowDeclaration& d) {
  platform::WindowSpec spec;
  spec.label = d.label;
  spec.url = platform.local_url(d.page);
  spec.title = d.title;
  spec.width = d.width;
  spec.height = d.height;
  spec.min_width = d.min_width;
  spec.min_height = d.min_height;
  spec.visible = d.visible;
  spec.resizable = d.resizable;
  spec.decorations = d.decorations;
  return spec;
}

// The event loop is ready: the declared window, its saved state, then the start-up hook.
void on_ready(App& app) {
  const WindowDeclaration& main = app.context.main_window;
  if (auto made = app.platform.windows().create_window(main_window_spec(app.platform, main)); !made)
    fatal(app.platform, made.error_text());
  restore_window_state(app, main.label);
  if (auto started = setup(app); !started) fatal(app.platform, started.error_text());
}

}  // namespace

int run(platform::Platform& platform, const RunOptions& options) {
  auto assembly = std::make_unique<Assembly>();

  // The context is built on a thread of its own with a large stack, and waited for.
  std::optional<Result<AppContext>> built;
  auto thread = run_on_thread_with_stack(kContextThreadStack, [&] {
    built.emplace(build_app_context(options.overrides));
    if (built->ok()) built->value().default_icon = platform.desktop().app_icon();
  });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                 thread.error_text().c_str());
    return 101;
  }
  if (!built || !built->ok()) {
    std::fprintf(stderr, "creating the generated application context failed during creation: %s\n",
                 built ? built->error_text().c_str() : "no result");
    return 101;
  }
  assembly->context = std::move(built->value());

  Clock& clock = options.clock ? *options.clock : real_clock();
  assembly->app =
      std::make_unique<App>(platform, assembly->context, clock, assembly->runtime, options.args);
  App& app = *keep_for_process(std::move(assembly)).app;

  // The one-instance guard acts before anything else: a second start hands over and ends.
  const auto role = platform.desktop().claim_single_instance(app.context.identity.identifier,
                                                             [&app] { on_second_instance(app); });
  if (role == platform::InstanceRole::kSecondary) return 0;

  platform.register_scheme(
      "kwvideo", [&app](platform::SchemeRequest request, platform::SchemeResponder respond) {
        kept::on_video_request(app, std::move(request), std::move(respond));
      });
  platform.set_invoke_handler(
      [&app](platform::Invocation inv) { handle_invocation(app, std::move(inv)); });
  platform.windows().set_close_hook(
      [&app](const std::string& label) { return on_close_requested(app, label); });

  return platform.run_loop([&app] { on_ready(app); });
}

}  // namespace kw
