// Whole-file replacement that survives a crash or a power loss: the new text goes to a temporary
// file that is flushed to the disk before it is renamed over the old one, and the folder is
// flushed after the rename, so the file always holds either the old or the new text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kw {

// Writes `bytes` to `tmp`, a new private file (whatever an earlier run left under that name goes
// first; a link there is removed, never followed), flushes it, renames it to `path` (replacing
// it) and flushes the folder. A failure removes `tmp` and leaves `path` as it was.
Status replace_file_durably(const std::string& path, const std::string& tmp,
                            std::string_view bytes);

// Flushes a folder's entries (a rename or a new file in it) to the disk.
void sync_folder_of(const std::string& path);

}  // namespace kw
