// The walk of a scan: lists a folder tree depth-first and collects its logger files and videos.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/intake/scan_result.h"

namespace kw::intake {

// Entries counted per scan; the first one over it ends the walk.
inline constexpr std::size_t kMaxScanEntries = 20'000;
// Subfolders are entered only from folders of a smaller depth, so depth 6 is the deepest listed.
inline constexpr unsigned kMaxEnteredDepth = 6;

// One logger file or video met by the walk, before it gets an id.
struct FoundFile {
  std::string path;    // the root joined with the names met on the way down
  std::string folder;  // those names below the root, without the file's, joined with "\"
  std::string name;    // the file's own name
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since 1970; 0 for a time before it
  FileKind kind = FileKind::kData;
};

// Lists `root` and its subfolders: one listing per folder and one metadata query per candidate
// file. Symbolic links are counted but never entered nor listed; the root is listed even when it
// is one. Whatever cannot be read is left out; files come in the order the walk met them.
std::vector<FoundFile> walk_folder(const std::string& root);

// Whether the walk skips a subfolder of this name (compared fully lower-cased).
bool is_skipped_folder_name(const std::string& name);

// Whole seconds since 1970 of a file time given as seconds and nanoseconds (the nanoseconds are
// dropped); 0 for any time before 1970.
std::uint64_t mtime_seconds(std::int64_t sec);

}  // namespace kw::intake
