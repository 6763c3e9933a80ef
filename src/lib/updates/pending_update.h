// A downloaded, verified update waiting to be installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw::updates {

// What a check returns when the manifest names a newer version.
struct UpdateDescription {
  std::string version;               // semantic version text, without a leading "v"
  std::optional<std::string> notes;  // release notes
  std::string url;                   // package address
  std::string signature;             // Base64 of the minisign signature file
  std::string install_mode;          // "passive"
  std::vector<std::string> args;     // the program's arguments, without its own path
};

struct PendingUpdate {
  UpdateDescription description;
  std::vector<std::uint8_t> package;
};

}  // namespace kw::updates
