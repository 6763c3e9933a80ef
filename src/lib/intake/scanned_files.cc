/*
 * Resolves a file id to its path.
 */
#include "lib/intake/scanned_files.h"

namespace kw::intake {

Result<std::string> lookup_scanned_file(AppState& state, std::uint32_t id) {
  auto files = state.scanned_files.lock();
  const auto it = files->find(id);
  if (it == files->end()) return Error{kUnknownFileText};
  // The copy is made before the lock is released.
  return it->second;
}

}  // namespace kw::intake
