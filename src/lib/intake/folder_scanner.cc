#include "lib/intake/folder_scanner.h"

#include <algorithm>

#include "core/text.h"
#include "lib/intake/folder_walk.h"

namespace kw::intake {

ScanResult scan_folder(AppState& state, const std::string& root, const std::string& label) {
  std::vector<FoundFile> found = walk_folder(root);
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundFile& a, const FoundFile& b) { return a.mtime < b.mtime; });

  ScanResult result;
  result.files.reserve(found.size());
  for (const auto& f : found)
    result.files.push_back(
        ScannedFile{0, display_text(f.name), display_text(f.folder), f.size, f.mtime, f.kind});

  // Both registry locks for the whole id pass, so one scan's ids are consecutive and no lookup
  // sees half of a scan. No file-system access happens under them.
  auto files = state.scanned_files.lock();
  auto next = state.next_file_id.lock();
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::uint32_t id = ++*next;  // wraps after 4,294,967,295 ids
    result.files[i].id = id;
    files->insert_or_assign(id, std::move(found[i].path));
  }
  result.root = display_text(root);
  result.label = label;
  return result;  // `next` is released first, then `files`
}

}  // namespace kw::intake
