// Reading the service's update manifest and choosing this program's package in it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/semver.h"

namespace kw::updates {

// The platform keys looked for, in this order.
inline constexpr std::array<const char*, 2> kPlatformKeys = {"windows-x86_64-nsis",
                                                             "windows-x86_64"};

struct UpdateManifest {
  SemVer version;                    // "version", or "name" in its place; leading "v"s dropped
  std::optional<std::string> notes;  // "notes"
  std::optional<nlohmann::json> platforms;  // "platforms": an object
  std::optional<std::string> url;           // top-level "url"
  std::optional<std::string> signature;     // top-level "signature"
};

struct PackageRef {
  std::string url;
  std::string signature;
};

// The manifest's fields with their types checked; keys it does not know are ignored. Errors
// describe the fault as a JSON reader would.
Result<UpdateManifest> read_update_manifest(std::string_view body);

// The package for this platform: the first platform key the "platforms" object holds, or the
// top-level "url" and "signature" when there is no "platforms" object.
Result<PackageRef> choose_package(const UpdateManifest& manifest);

}  // namespace kw::updates
