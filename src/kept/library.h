// The kept-video library: the shared state of the kept videos and their uploads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/runtime.h"

namespace kw::kept {

struct Kept {
  std::string vid;
  std::string sid;
  std::string name;
  std::uint64_t size = 0;
  std::string file;
  std::string token;  // plain in memory; protected only at rest
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> done_at;
  std::uint64_t added = 0;
  std::optional<std::string> error;
  // The token's stored form exactly as read, while it cannot be turned back (the keyring still
  // locked, or the file from another computer); `token` is then empty. Saves write it as it is,
  // and the next start tries again. Never sent, never shown.
  std::string unreadable_token;
};

struct Prefs {
  bool auto_upload = true;  // "auto"
  std::uint32_t keep_days = 30;
  bool paused = false;
};

struct UploadStatus {
  std::optional<std::string> active;
  std::optional<double> mbps;
  std::string note;
};

struct Library {
  Guarded<std::vector<Kept>> items;
  Notifier wake;
  // The tray entry whose text counts the waiting uploads (its id), once the tray exists.
  Guarded<std::optional<std::string>> uploads_item;
  Guarded<UploadStatus> status;
  Guarded<Prefs> prefs;
  std::atomic<bool> force{false};
  // Held for a whole save, so saves never interleave and the later document always wins.
  std::mutex save_mutex;
  // Tokens already protected once (plain -> stored form), so that a save does not ask the
  // system's data protection again for every record.
  Guarded<std::map<std::string, std::string>> sealed_tokens;
  // Tokens that the library file held in the clear (written by an earlier version). While they
  // cannot be protected, a save writes them back as they stood rather than lose them.
  Guarded<std::set<std::string>> clear_at_rest;
};

}  // namespace kw::kept
