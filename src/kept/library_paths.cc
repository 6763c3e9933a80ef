/*
 * Builds the paths of the library file and the videos, finds the disk that holds a path and turns
 * clock times into Unix seconds. video_path joins a name onto the folder from videos_dir only once
 * is_plain_file_name accepts it. free_space_on matches mount points through path_starts_with,
 * which compares paths split by components.
 */
#include "kept/library_paths.h"

#include "lib/paths.h"

namespace kw::kept {

namespace {

// The parts are views into the path that was split, so that text must outlive them.
struct Components {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

// "/media//card/./x/" gives rooted with media, card and x. A ".." stays an ordinary part and is
// not resolved.
Components components(std::string_view path) {
  Components c;
  c.rooted = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    // A leading "." of a relative path is a component of its own; inner ones are not.
    if (!part.empty() && !(part == "." && (c.rooted || !c.parts.empty()))) c.parts.push_back(part);
    i = j + 1;
  }
  return c;
}

}  // namespace

std::optional<std::string> library_path(App& app) {
  return app_config_file(app, "kept-videos.json");
}

std::optional<std::string> videos_dir(App& app) {
  auto docs = app.platform.desktop().documents_dir();
  if (!docs || docs->empty()) return std::nullopt;
  std::string dir = *docs;
  if (dir.back() != '/') dir += '/';
  return dir + "KestrelWing/Videos";
}

bool is_plain_file_name(std::string_view file) {
  if (file.empty() || file == "." || file == "..") return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return file.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<std::string> video_path(App& app, std::string_view file) {
  if (!is_plain_file_name(file)) return std::nullopt;
  auto dir = videos_dir(app);
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(file);
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  const Components p = components(path);
  const Components q = components(prefix);
  // The prefix "/" has no parts, so it matches every rooted path but no relative one.
  if (p.rooted != q.rooted || q.parts.size() > p.parts.size()) return false;
  for (std::size_t i = 0; i < q.parts.size(); ++i)
    if (p.parts[i] != q.parts[i]) return false;
  return true;
}

std::optional<std::uint64_t> free_space_on(const std::vector<platform::Disk>& disks,
                                           std::string_view path) {
  const platform::Disk* best = nullptr;
  for (const auto& d : disks) {
    if (!path_starts_with(path, d.mount)) continue;
    // For "/media/card/x", a mount "/media/card" wins over "/" in either list order.
    if (!best || d.mount.size() >= best->mount.size()) best = &d;
  }
  if (!best) return std::nullopt;
  return best->available;
}

std::optional<std::uint64_t> free_space(App& app, std::string_view path) {
  return free_space_on(app.platform.desktop().list_disks(), path);
}

std::uint64_t unix_secs(WallTime t) {
  const auto since = t.time_since_epoch();
  // Tested before the cast, as a negative count would become a huge unsigned number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::uint64_t now_secs(App& app) {
  return unix_secs(app.clock.wall_now());
}

}  // namespace kw::kept
