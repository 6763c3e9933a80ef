// The stand-in's uploads: each registered video with its token, size, the bytes it holds and
// whether it was completed, kept in the state folder so that a restart of the service or of the
// program finds them again.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kw::service {

struct Video {
  std::string token;
  std::uint64_t size = 0;
  std::uint64_t received = 0;
  bool complete = false;
};

class VideoStore {
 public:
  explicit VideoStore(std::string dir);

  // A vid may name files only when it is a plain id: 1 to 64 letters, digits and "-".
  static bool plain_vid(const std::string& vid);

  void put(const std::string& vid, Video v);  // registers anew, dropping any bytes held
  bool forget(const std::string& vid);
  std::optional<Video> get(const std::string& vid);
  void set_received(const std::string& vid, std::uint64_t received);
  void set_complete(const std::string& vid);
  nlohmann::json list();

  std::string data_path(const std::string& vid) const { return dir_ + "/" + vid + ".data"; }

 private:
  void load();
  void save_locked(const std::string& vid, const Video& v);

  std::string dir_;
  std::mutex m_;
  std::map<std::string, Video> videos_;
};

}  // namespace kw::service
