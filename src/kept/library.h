// The kept-video library: the shared state of the kept videos and their uploads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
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
  // The plain token, what goes to the service; empty while the stored form has not been opened
  // (at start, on the blocking pool) or cannot be (the keyring locked, the file from another
  // computer). A record without it is not uploaded.
  std::string token;
  std::uint64_t sent = 0;
  std::optional<std::uint64_t> done_at;
  std::uint64_t added = 0;
  std::optional<std::string> error;
  // What the library file holds for the token: its protected form, made once when the video is
  // kept, or the plain text that a file of an earlier version held, until it can be protected.
  // A save writes it as it is and never asks the data protection. Never sent, never shown.
  std::string stored_token;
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
};

}  // namespace kw::kept
