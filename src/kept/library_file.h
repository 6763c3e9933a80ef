// The library file "kept-videos.json": the whole library written after every change, read once
// at start.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "lib/app.h"

namespace kw::kept {

// Fills `items` and `prefs` from the library file. Records that cannot be read are left out one
// by one; preferences that cannot be read all keep their defaults. A file that cannot be read or
// parsed at all is moved aside as "kept-videos.unreadable-<unix seconds>.json", and a file of
// which anything was left out is copied there, so that the next save destroys nothing. Tokens
// come in as stored; open_stored_tokens (stored_tokens.h) opens the protected ones.
void load_library(App& app);

// Rewrites the library file from `items` and `prefs`. Saves never overlap, and the later of two
// documents is the one that stays. Failures are silent: the previous file then stays whole. Each
// token is written in the form its record carries, so a save never waits for the data
// protection.
void save_library(App& app);

// The document a save writes now, for tests and the save itself.
nlohmann::json library_document(App& app);

// Note given to a record whose protected token cannot be turned back on this computer, or that
// waits for its upload without any token.
inline constexpr const char* kTokenUnreadableNote =
    "This video's upload key can't be read on this computer. Keep the video again to upload it.";

}  // namespace kw::kept
