// The program's entry: the GTK shell, then the application on it. The end-to-end build
// (KW_E2E) differs only in taking its service origin from KW_E2E_ORIGIN.
#include <cstdlib>
#include <string>

#include "kw/build_config.h"
#include "lib/run.h"
#include "manifest/app_context.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  kw::RunOptions options;
  options.args.assign(argv, argv + argc);
#ifdef KW_E2E
  if (const char* origin = std::getenv("KW_E2E_ORIGIN"); origin && *origin)
    options.overrides.service_origin = origin;
#endif

  kw::gtk_platform::GtkOptions gtk;
  gtk.service_origin = options.overrides.service_origin.value_or(KW_BUILD_SERVICE_ORIGIN);
  gtk.identifier = kw::build_identifier();
#ifdef KW_E2E
  gtk.page_console = true;
#endif
  // Kept for the process, as the application is: the detached threads (drive watch, uploads,
  // update timer) still reach it while the process ends.
  auto* platform = new kw::gtk_platform::GtkPlatform(std::move(gtk));
  return kw::run(*platform, options);
}
