#include "lib/intake/folder_pick.h"

#include "core/text.h"
#include "lib/intake/folder_scanner.h"

namespace kw::intake {

std::optional<ScanResult> pick_and_scan(App& app) {
  const std::optional<std::string> picked = app.platform.desktop().pick_folder(kPickFolderTitle);
  if (!picked) return std::nullopt;
  // Root and label are the same text: the path exactly as the picker gave it.
  return scan_folder(app.state, *picked, display_text(*picked));
}

}  // namespace kw::intake
