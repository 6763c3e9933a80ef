#include "kept/library_ops.h"

#include <unistd.h>

#include <algorithm>

#include "kept/change_notice.h"
#include "kept/library_file.h"
#include "kept/library_paths.h"

namespace kw::kept {

void remove_kept_by_vid(std::vector<Kept>& items, const std::string& vid) {
  std::erase_if(items, [&](const Kept& k) { return k.vid == vid; });
}

std::optional<Kept> clone_kept(const Kept* record) {
  if (!record) return std::nullopt;
  return *record;
}

void kept_remove(App& app, const std::string& vid) {
  std::vector<Kept> removed;
  {
    auto items = app.library.items.lock();
    auto keep_end = std::stable_partition(items->begin(), items->end(),
                                          [&](const Kept& k) { return k.vid != vid; });
    removed.assign(std::make_move_iterator(keep_end), std::make_move_iterator(items->end()));
    items->erase(keep_end, items->end());
  }
  for (const Kept& k : removed) {
    // A missing file, one in use or one without the right to delete it is left as it is.
    if (auto path = video_path(app, k.file)) ::unlink(path->c_str());
  }
  save_library(app);
  notify_changed(app);
}

}  // namespace kw::kept
