// The main window "main": never destroyed, hidden on close, shown again through one operation.
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "lib/app.h"

namespace kw {

inline constexpr const char* kMainWindow = "main";

// A background update check is due when none has started yet or the last one started more than
// 1800 s ago (exactly 1800 s is not due).
bool background_check_due(const std::optional<MonoTime>& last_check, MonoTime now);

// Shows, unminimizes and focuses "main"; when it was hidden, first starts a background update
// check if one is due. Every failure is swallowed. [loop]
void show_main_window(App& app);

// The running instance's answer to a second start: its arguments are ignored. [loop]
void on_second_instance(App& app);

// The close hook: a close request of "main" hides it and keeps it (true); other windows close.
bool on_close_requested(App& app, const std::string& label);

}  // namespace kw
