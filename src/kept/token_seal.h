// Upload tokens at rest: the library file holds each token protected with the system's per-user
// data protection, as "kwp1:" followed by the Base64 of the protected bytes. A token without that
// prefix was written in the clear by an earlier version and is taken as it is.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace kw::kept {

bool is_sealed_token(const std::string& stored);

// The stored form of a plain token; none when the data protection fails. An empty token stays
// empty (there is nothing to protect).
std::optional<std::string> seal_token(platform::Desktop& desktop, const std::string& plain);

// The plain token of a stored one; none when a protected token cannot be turned back (the file
// was taken to another user or computer, or it is damaged).
std::optional<std::string> unseal_token(platform::Desktop& desktop, const std::string& stored);

}  // namespace kw::kept
