// The application handle: everything a command, a task or a hook needs, alive for the process.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "core/runtime.h"
#include "kept/library.h"
#include "lib/app_state.h"
#include "manifest/app_context.h"
#include "platform/platform.h"

namespace kw {

struct App {
  App(platform::Platform& p, const AppContext& c, Clock& clk, Runtime& rt,
      std::vector<std::string> process_args)
      : platform(p),
        context(c),
        clock(clk),
        runtime(rt),
        serial_commands(rt),
        args(std::move(process_args)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Platform& platform;
  const AppContext& context;
  Clock& clock;
  Runtime& runtime;
  // The page commands that run in call order off the event-loop thread (RunMode::kSerial).
  SerialQueue serial_commands;
  AppState state;
  kept::Library library;
  std::vector<std::string> args;  // the process's arguments, the program path first
};

}  // namespace kw
