// The program's entry on a platform: assembles the application, runs its event loop.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "manifest/app_context.h"
#include "platform/platform.h"

namespace kw {

struct RunOptions {
  std::vector<std::string> args;  // the process's arguments, the program path first
  ContextOverrides overrides;
  Clock* clock = nullptr;  // the real clock when null
};

// Returns the process's exit code (0 after the tray's Quit or in a second instance; 101 when the
// application context cannot be built). Fatal start-up failures end the process.
int run(platform::Platform& platform, const RunOptions& options);

}  // namespace kw
