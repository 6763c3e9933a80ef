// The three kinds of update package, told apart by their first bytes, never by their name.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace kw::updates {

enum class PackageKind {
  kExe,  // an executable installer: "MZ"
  kMsi,  // a Windows Installer package: the compound-file signature
  kZip,  // a zip archive holding one of the two
};

inline constexpr const char* kInvalidPackageText = "invalid updater binary format";

std::optional<PackageKind> package_kind(const std::vector<std::uint8_t>& bytes);

}  // namespace kw::updates
