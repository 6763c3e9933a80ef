// "login.json": the login token the service's pages keep with the program, stored protected.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"

namespace kw {

std::optional<std::string> login_path(App& app);

// Stores a token of 1 to 300 bytes in protected form; anything else deletes the file.
void save_login(App& app, const std::optional<std::string>& token);

// The stored token: from the protected form, or from the plain {"token":"…"} form of earlier
// versions. nullopt when there is none or it cannot be recovered.
std::optional<std::string> load_login(App& app);

}  // namespace kw
