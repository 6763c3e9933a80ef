// Operations on the kept-video list shared by the library commands, the keep job, the upload
// worker and the video scheme.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kept/library.h"
#include "lib/app.h"

namespace kw::kept {

// Drops every record whose vid equals `vid` byte for byte, keeping the others in order. The
// caller holds the `items` lock.
void remove_kept_by_vid(std::vector<Kept>& items, const std::string& vid);

// A complete copy of the record, or none. Long readers copy a record out under the `items` lock
// and release it before any file or network work.
std::optional<Kept> clone_kept(const Kept* record);

// Removes the records of `vid` and their files in the Videos folder, then saves the library and
// sends the change notice. Never fails: a vid in no record still saves and notifies. The upload
// worker calls it for a video the service no longer knows, for a local copy that is gone and for
// the clean-up of old uploaded copies; it does not wake the worker.
void kept_remove(App& app, const std::string& vid);

}  // namespace kw::kept
