// What one scan of a drive or folder found, as the pages see it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::intake {

enum class FileKind { kData, kVideo };

struct ScannedFile {
  std::uint32_t id = 0;
  std::string name;
  std::string folder;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  FileKind kind = FileKind::kData;
};

struct ScanResult {
  std::string root;
  std::string label;
  std::vector<ScannedFile> files;
};

}  // namespace kw::intake
