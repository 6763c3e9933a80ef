// Small whole-file helpers for the Linux facilities, with errors as system texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/result.h"

namespace kw::linux_platform {

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> read_small_file(const std::string& path);

// Creates `dir` and its parents (new folders get `mode`).
Status make_dirs(const std::string& dir, unsigned mode = 0700);

// Sends all `n` bytes on a connected socket (no SIGPIPE); false when the peer is gone.
bool send_all(int fd, const char* p, std::size_t n);

// Writes `text` to a temporary file beside `path` with `mode`, then moves it over `path`.
Status replace_file(const std::string& path, const std::string& text, unsigned mode = 0644);

}  // namespace kw::linux_platform
