// The Linux desktop facilities of the platform seam. Everything here is plain POSIX; what needs
// GLib or GTK (notifications, the folder picker, the Secret Service, the icon) comes in through
// GuiServices, which the GTK shell fills (gtk/linux_desktop_services.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/autostart.h"
#include "platform/linux/data_protection.h"
#include "platform/platform.h"

namespace kw::linux_platform {

struct GuiServices {
  // [any] Shows a system notification; an error when no notification server took it.
  std::function<Status(const std::string& title, const std::string& body)> notify;
  // [loop] Shows the folder picker and calls `done` once on the loop thread with the picked
  // path, or nullopt when cancelled or when the pick is no file-system path.
  std::function<void(const std::string& title,
                     std::function<void(std::optional<std::string>)> done)>
      pick_folder;
  // [any] The application icon as RGBA pixels.
  std::function<std::optional<platform::Icon>()> app_icon;
  // The Secret Service's home for the data key; null: only the key file is used.
  std::unique_ptr<KeyStore> secret_store;
};

struct LinuxDesktopConfig {
  std::string identifier;                                   // names the autostart and key files
  std::string app_name = "KestrelWing";                     // Name= of the autostart entry
  std::function<void(std::function<void()>)> post_to_loop;  // runs a function on the loop thread
  std::function<bool()> on_loop_thread;
  GuiServices gui;
  // Replaceable for tests; empty means the usual place.
  std::string autostart_dir;                       // default $XDG_CONFIG_HOME/autostart
  std::string program_path;                        // default /proc/self/exe
  std::string key_file_path;                       // default <config folder>/<identifier>/.key
  std::function<void(const std::string&)> report;  // default: one line on standard error
};

class LinuxDesktop final : public platform::Desktop {
 public:
  explicit LinuxDesktop(LinuxDesktopConfig config);

  Status notify(const std::string& title, const std::string& body) override;
  std::optional<std::string> pick_folder(const std::string& title) override;
  Result<bool> autostart_is_enabled() override;
  Status enable_autostart() override;
  Status disable_autostart() override;
  platform::InstanceRole claim_single_instance(const std::string& identifier,
                                               std::function<void()> on_second) override;
  Result<platform::Bytes> protect(const platform::Bytes& plain) override;
  Result<platform::Bytes> unprotect(const platform::Bytes& sealed) override;
  std::vector<platform::Disk> list_disks() override;
  std::optional<std::string> config_base_dir() override;
  std::optional<std::string> documents_dir() override;
  std::optional<std::string> device_name() override;
  std::optional<std::string> env(const std::string& name) override;
  Status open_folder(const std::string& path) override;
  Status start_installer(const std::string& program, const std::vector<std::string>& args) override;
  std::optional<platform::Icon> app_icon() override;

 private:
  LinuxDesktopConfig config_;
  Autostart autostart_;
  DataProtector protector_;
};

}  // namespace kw::linux_platform
