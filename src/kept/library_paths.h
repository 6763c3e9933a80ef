// Where the library keeps its file and its videos, the free space of a disk, and the time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "lib/app.h"
#include "platform/platform.h"

namespace kw::kept {

// "kept-videos.json" in the configuration folder; none without a configuration folder.
std::optional<std::string> library_path(App& app);

// Documents/KestrelWing/Videos; none when the Documents folder cannot be determined. Not created.
std::optional<std::string> videos_dir(App& app);

// Whether a record's `file` may be joined onto the Videos folder: a plain name, not empty, not
// "." or "..", holding no path separator and no NUL. A name read from the library file that
// breaks this could reach outside the folder.
bool is_plain_file_name(std::string_view file);

// The Videos folder joined with a record's `file`; none when there is no Documents folder or the
// name is not a plain file name.
//
// Callers that must tell the two apart (the upload worker may not treat a record as gone while
// the Documents folder is unknown, as its file may still exist) test videos_dir() first.
std::optional<std::string> video_path(App& app, std::string_view file);

// Whether `prefix` is a leading part of `path`, compared component by component ("/media/card"
// is a prefix of "/media/card/x", not of "/media/cardx"; repeated and trailing "/" and inner "."
// components do not count).
bool path_starts_with(std::string_view path, std::string_view prefix);

// The available bytes of the disk whose mount point is the longest prefix of `path` (the last of
// equally long ones); none when no disk holds it.
std::optional<std::uint64_t> free_space_on(const std::vector<platform::Disk>& disks,
                                           std::string_view path);
// The same with a fresh list of the system's disks.
std::optional<std::uint64_t> free_space(App& app, std::string_view path);

// Whole Unix seconds of a wall-clock time; 0 for any time before 1970.
std::uint64_t unix_secs(WallTime t);
// The current wall-clock time as whole Unix seconds, from the app's clock.
std::uint64_t now_secs(App& app);

}  // namespace kw::kept
