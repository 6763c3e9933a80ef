// Which files a scan hands to the pages: logger data files and videos, told by extension.
#pragma once

#include <optional>
#include <string_view>

#include "lib/intake/scan_result.h"

namespace kw::intake {

// The extension of a file name: the part after the last "."; none when the name has no "." or
// its only "." is its first character.
std::optional<std::string_view> name_extension(std::string_view name);

// The kind of a file by the lower-cased extension of its name; nullopt for every other file,
// and for a name without an extension or whose extension is not valid UTF-8.
std::optional<FileKind> kind_of_file_name(std::string_view name);

// "data" or "video".
const char* kind_text(FileKind kind);

}  // namespace kw::intake
