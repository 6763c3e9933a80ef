// Where the program keeps its own files: the configuration folder named after the identifier.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"

namespace kw {

// The user's configuration base folder joined with the application identifier; nullopt when the
// base folder cannot be determined (then nothing is read from or written to it).
std::optional<std::string> app_config_dir(App& app);

// A file directly in the configuration folder; nullopt without a configuration folder.
std::optional<std::string> app_config_file(App& app, const std::string& name);

}  // namespace kw
