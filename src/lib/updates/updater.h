// The self-updater: reads the service's update manifest, downloads and verifies the package and
// hands it to its installer in passive mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "core/semver.h"
#include "lib/app.h"
#include "lib/updates/pending_update.h"
#include "platform/platform.h"

namespace kw::updates {

using Bytes = std::vector<std::uint8_t>;

struct Updater {
  std::string endpoint;           // the manifest's address
  std::string pubkey;             // Base64 of the minisign public-key file
  SemVer current;                 // the running version
  std::string install_mode;       // "passive"
  std::vector<std::string> args;  // the process's arguments without the program's path
  std::string user_agent;         // "KestrelWing-Updater/0.1.2"
  Clock* clock = nullptr;
};

// Plain http is refused except on loopback addresses (127.0.0.0/8, ::1, localhost), where the
// test service runs; every other scheme is refused. `what` names the address in the error.
Status check_update_address(const std::string& url, const std::string& what);

// From the application's updater configuration, version and arguments.
Result<Updater> build_updater(App& app);

// nullopt: no newer version.
Result<std::optional<UpdateDescription>> fetch_update_info(const Updater& updater);

Result<Bytes> download_update(const Updater& updater, const UpdateDescription& update);

// By the minisign standard against `pubkey` (Base64 of a public-key file), then the trusted
// comment's "version:" field, when there is one, against the announced version.
Status verify_update_signature(const std::string& pubkey, const UpdateDescription& update,
                               const Bytes& package);

// Writes the installer into a new temporary folder and starts it; on success the process ends
// with exit code 0 and this does not return. Otherwise the error, with the folder removed again.
Status apply_update_package(platform::Platform& platform, const UpdateDescription& update,
                            const Bytes& package);

inline std::string updater_error_text(const Error& e) {
  return e.text;
}

}  // namespace kw::updates
