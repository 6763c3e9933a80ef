// The JSON form of the library file: records and preferences, written and read by its rules.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kept/library.h"

namespace kw::kept {

// {"auto", "keep_days", "paused"}; also the snapshot's "prefs".
nlohmann::json prefs_to_json(const Prefs& prefs);

// A record with its ten keys; `stored_token` is what the file holds for the token (protected).
nlohmann::json kept_to_json(const Kept& record, const std::string& stored_token);

// One element of "items", as an object or in positional form; none when it cannot be read. The
// token comes back as stored (still protected).
std::optional<Kept> kept_from_json(const nlohmann::json& value);

// The "prefs" member, as an object or as [auto, keep_days, paused]; none on any failure.
std::optional<Prefs> prefs_from_json(const nlohmann::json& value);

// Compact JSON, keys in byte order, control characters escaped, everything else as UTF-8.
std::string compact_text(const nlohmann::json& document);

}  // namespace kw::kept
