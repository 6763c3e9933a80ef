/*
 * Turns the library's shared state into a JSON snapshot for the pages and a one-line text for the
 * tray. notify_changed counts the waiting records under the items lock, sets the tray text once
 * that lock is released, then emits a snapshot that reads the library afresh. The parts of a
 * snapshot are fetched one after another, so a change made meanwhile by another thread can show in
 * one part and not in another.
 */
#include "kept/change_notice.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>

#include "core/text.h"
#include "kept/decimal_gb.h"
#include "kept/library_json.h"
#include "kept/library_paths.h"

namespace kw::kept {

using nlohmann::json;

namespace {

struct Counted {
  std::uint64_t waiting = 0;
  std::uint64_t bytes = 0;
};

Counted count_waiting(const std::vector<Kept>& items) {
  Counted c;
  for (const Kept& k : items) {
    if (k.done_at) continue;
    ++c.waiting;
    // Saturates: sizes from a damaged file must not wrap the sum round to a small number.
    const std::uint64_t left = k.size >= k.sent ? k.size - k.sent : 0;
    // The room left is compared before adding, as an unsigned sum would wrap unnoticed: with
    // UINT64_MAX - 5 counted and 10 more left, the total stays at UINT64_MAX.
    c.bytes = left > UINT64_MAX - c.bytes ? UINT64_MAX : c.bytes + left;
  }
  return c;
}

std::string line_text(const Counted& c) {
  if (c.waiting == 0) return "No videos waiting to upload";
  // Two records with 1,500,000,000 bytes left between them give "2 · 1.5 GB".
  return "Videos waiting to upload: " + std::to_string(c.waiting) + " \u00b7 " +
         decimal_gb(c.bytes) + " GB";
}

// The token, in either form, stays out of the view; an unset optional becomes null, so the keys
// are the same for every record.
json kept_view(const Kept& k, bool here) {
  json v = json::object();
  v["added"] = k.added;
  v["done_at"] = k.done_at ? json(*k.done_at) : json(nullptr);
  v["error"] = k.error ? json(*k.error) : json(nullptr);
  v["here"] = here;
  v["name"] = k.name;
  v["sent"] = k.sent;
  v["sid"] = k.sid;
  v["size"] = k.size;
  v["vid"] = k.vid;
  return v;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string waiting_uploads_line(const std::vector<Kept>& items) {
  return line_text(count_waiting(items));
}

json snapshot(App& app) {
  // The records are copied out so that no file-system query runs under the `items` lock.
  const std::vector<Kept> items = app.library.items.get();
  json views = json::array();
  for (const Kept& k : items) {
    const auto path = video_path(app, k.file);
    views.push_back(kept_view(k, path && exists(*path)));
  }
  const auto folder = videos_dir(app);
  std::optional<std::uint64_t> free;
  if (folder) free = free_space(app, *folder);
  const json prefs = prefs_to_json(app.library.prefs.get());
  const UploadStatus status = app.library.status.get();
  const bool force = app.library.force.load();

  json out = json::object();
  out["folder"] = folder ? json(display_text(*folder)) : json(nullptr);
  out["force"] = force;
  out["free"] = free ? json(*free) : json(nullptr);
  out["items"] = std::move(views);
  out["prefs"] = prefs;
  // JSON has no number for NaN or infinity, so such a rate is sent as null.
  out["status"] = json{
      {"active", status.active ? json(*status.active) : json(nullptr)},
      {"mbps", status.mbps && std::isfinite(*status.mbps) ? json(*status.mbps) : json(nullptr)},
      {"note", status.note}};
  return out;
}

void notify_changed(App& app) {
  std::string text;
  {
    // The lock must end with this block: the tray update below may wait for the loop thread, and
    // the two would block each other if that thread wanted the items.
    auto items = app.library.items.lock();
    text = line_text(count_waiting(*items));
  }
  const std::optional<std::string> entry = app.library.uploads_item.get();
  if (entry) {
    auto& platform = app.platform;
    auto set = [&platform, &entry, &text] { (void)platform.tray().set_text(*entry, text); };
    // Posting to the loop from its own thread and waiting would never finish, so there the call is
    // made directly.
    if (platform.on_loop_thread())
      set();
    else
      platform.post_and_wait(set);
  }
  app.platform.emit("*", "kept-changed", snapshot(app));
}

}  // namespace kw::kept
