// "settings.json": the one user setting, whether inserted drives are watched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace kw {

std::optional<std::string> settings_path(App& app);

// The "watch" value of a settings document: {"watch":BOOL} among other members (exactly one
// "watch", names compared after unescaping) or [BOOL], with only JSON white space around it.
// nullopt for anything else.
std::optional<bool> parse_settings(std::string_view text);

// Start-up: reads the file into `watch`; watching stays on unless the file says false.
void read_settings(App& app);

// Writes {"watch":true} or {"watch":false}; failures are ignored. Called on the event-loop thread
// only, after the new value is stored, without the `watch` lock.
void save_settings(App& app, bool watch);

// Sets `watch`, then saves it.
void set_watch(App& app, bool on);

}  // namespace kw
