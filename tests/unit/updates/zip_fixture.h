// Zip archives made at test time with libzip, with any entry names and links.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kw::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool link = false;  // a Unix symbolic link whose target is `content`
};

// Builds the archive in a file under `dir` and gives its bytes.
inline std::vector<std::uint8_t> make_zip(const std::string& dir,
                                          const std::vector<ZipEntry>& entries) {
  const std::string file = dir + "/made.zip";
  std::remove(file.c_str());
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return {};
  for (const auto& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    zip_int64_t index;
    if (folder) {
      index = zip_dir_add(z, e.name.substr(0, e.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    }
    if (index < 0) continue;
    if (e.link)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  zip_close(z);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::remove(file.c_str());
  return {bytes.begin(), bytes.end()};
}

}  // namespace kw::testing
