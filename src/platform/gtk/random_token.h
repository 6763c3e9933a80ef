// Unguessable tokens for the shell's loopback addresses and byte replies.
#pragma once

#include <cstddef>
#include <string>

namespace kw::gtk_platform {

// `bytes` bytes from the system's random source, as lower-case hex.
std::string random_token(std::size_t bytes);

}  // namespace kw::gtk_platform
