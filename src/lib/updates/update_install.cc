// Writing the installer into a new temporary folder and starting it in passive mode.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "lib/updates/installer_command.h"
#include "lib/updates/package_kind.h"
#include "lib/updates/updater.h"
#include "lib/updates/zip_unpack.h"

namespace kw::updates {

namespace {

// A folder of its own, readable only by this user, below the system's temporary folder.
Result<std::string> make_temp_folder() {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "kestrelwing-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return Error{os_error_text(errno)};
  return pattern;
}

Status write_file(const std::string& path, const Bytes& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd.ok()) return Error{os_error_text(errno)};
  if (const int e =
          write_all(fd.get(), {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
    return Error{os_error_text(e)};
  if (const int e = fd.close()) return Error{os_error_text(e)};
  return {};
}

// The installer's path inside `folder`, written or unpacked there.
Result<std::string> place_installer(PackageKind kind, const std::string& folder,
                                    const Bytes& package) {
  if (kind == PackageKind::kZip) {
    if (auto s = unpack_zip(package, folder); !s) return s.error();
    auto found = find_installer(folder);
    if (!found) return Error{"The update archive holds no installer (.exe or .msi)"};
    return *found;
  }
  const std::string path =
      folder + (kind == PackageKind::kExe ? "/KestrelWing-update.exe" : "/KestrelWing-update.msi");
  if (auto s = write_file(path, package); !s) return s.error();
  return path;
}

}  // namespace

Status apply_update_package(platform::Platform& platform, const UpdateDescription& update,
                            const Bytes& package) {
  const auto kind = package_kind(package);
  if (!kind) return Error{kInvalidPackageText};
  auto folder = make_temp_folder();
  if (!folder) return folder.error();
  const auto give_up = [&](const Error& e) {
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
    return Status(e);
  };

  auto installer = place_installer(*kind, *folder, package);
  if (!installer) return give_up(installer.error());
  const bool msi = std::filesystem::path(*installer).extension() == ".msi";
  const InstallerCommand cmd =
      msi ? msi_installer_command(*installer, update.args, platform.desktop().env("SYSTEMROOT"))
          : exe_installer_command(*installer, update.args);

  if (auto s = platform.desktop().start_installer(cmd.program, cmd.args); !s)
    return give_up(s.error());
  // The installer replaces this program: end at once, without the orderly exit that would save
  // the window state.
  platform.exit_now(0);
  std::abort();  // exit_now does not come back
}

}  // namespace kw::updates
