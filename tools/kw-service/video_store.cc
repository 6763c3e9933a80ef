/*
 * Keeps the videos in a map and mirrors each one to a JSON file, with its bytes in a data file
 * beside it. The constructor fills the map from those files; after that lookups use memory alone,
 * and each change is saved under the same mutex that guards the map. The bytes themselves are
 * written by the callers through the data path, and the store learns only the new count.
 */
#include "video_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kw::service {

using nlohmann::json;

VideoStore::VideoStore(std::string dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  load();
}

bool VideoStore::plain_vid(const std::string& vid) {
  if (vid.empty() || vid.size() > 64) return false;
  // The cast matters: isalnum is undefined for negative char values. Refusing "." and "/" keeps
  // the files inside the folder.
  for (char c : vid)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

// Needs no lock, as it runs only in the constructor. Files that do not hold a JSON object are
// skipped, and the id comes from the file name: "ab-1.json" gives "ab-1".
void VideoStore::load() {
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const json j = json::parse(text.str(), nullptr, false);
    if (!j.is_object()) continue;
    Video v;
    v.token = j.value("token", "");
    v.size = j.value("size", std::uint64_t{0});
    v.received = j.value("received", std::uint64_t{0});
    v.complete = j.value("complete", false);
    videos_[entry.path().stem().string()] = v;
  }
}

// The caller must hold the mutex. The text goes to a temporary file that is then renamed over the
// old one, so a stop midway leaves the old state readable; a leftover ends in ".tmp", which
// loading ignores.
void VideoStore::save_locked(const std::string& vid, const Video& v) {
  const json j = {
      {"token", v.token}, {"size", v.size}, {"received", v.received}, {"complete", v.complete}};
  const std::string path = dir_ + "/" + vid + ".json";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump();
  }
  std::rename(tmp.c_str(), path.c_str());
}

void VideoStore::put(const std::string& vid, Video v) {
  std::lock_guard g(m_);
  ::truncate(data_path(vid).c_str(), 0);
  videos_[vid] = v;
  save_locked(vid, v);
}

bool VideoStore::forget(const std::string& vid) {
  std::lock_guard g(m_);
  if (!videos_.erase(vid)) return false;
  std::filesystem::remove(dir_ + "/" + vid + ".json");
  std::filesystem::remove(data_path(vid));
  return true;
}

std::optional<Video> VideoStore::get(const std::string& vid) {
  std::lock_guard g(m_);
  auto it = videos_.find(vid);
  if (it == videos_.end()) return std::nullopt;
  return it->second;
}

// The count may also go down, as a rewind needs. A video forgotten during its upload is ignored,
// not brought back.
void VideoStore::set_received(const std::string& vid, std::uint64_t received) {
  std::lock_guard g(m_);
  auto it = videos_.find(vid);
  if (it == videos_.end()) return;
  it->second.received = received;
  save_locked(vid, it->second);
}

void VideoStore::set_complete(const std::string& vid) {
  std::lock_guard g(m_);
  auto it = videos_.find(vid);
  if (it == videos_.end()) return;
  it->second.complete = true;
  // Bytes past the end (from an offset the service refused mid-body) are not the video's.
  ::truncate(data_path(vid).c_str(), static_cast<off_t>(it->second.size));
  save_locked(vid, it->second);
}

// Tokens are left out of the listing.
json VideoStore::list() {
  std::lock_guard g(m_);
  json out = json::object();
  for (const auto& [vid, v] : videos_)
    out[vid] = {{"size", v.size}, {"received", v.received}, {"complete", v.complete}};
  return out;
}

}  // namespace kw::service
