// Keeping a video: the copy of a scanned video into the Videos folder, with progress events,
// recorded as waiting for its upload.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "lib/app.h"

namespace kw::kept {

inline constexpr std::uint64_t kCopyBufferBytes = 4'194'304;
inline constexpr std::uint64_t kFreeSpaceMargin = 2'147'483'648;

// The answer when the user's data protection cannot protect the upload token: nothing is kept.
inline constexpr const char* kTokenNotProtected =
    "Can't protect the video's upload key on this computer, so the video was not kept. Check "
    "that the keyring is unlocked, then keep the video again.";

// 1 to 64 bytes, each an ASCII letter, an ASCII digit or "-".
bool valid_id(std::string_view id);

std::string card_read_error(const std::string& error_text);
std::string disk_write_error(const std::string& error_text);

// The keep job (on the blocking pool): checks, copies `source` through a partial copy of its own
// ("<file>.<random>.part", removed when the job fails), records the copy, saves the library,
// sends the change notice and wakes the upload worker.
Status copy_into_library(App& app, const std::string& source, const std::string& vid,
                         const std::string& sid, const std::string& token);

}  // namespace kw::kept
