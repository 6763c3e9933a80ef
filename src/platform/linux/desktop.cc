/*
 * Answers the desktop calls by handing each to a helper: autostart_ for start-at-login, protector_
 * for sealed data, free functions for folders, disks and processes, and the callbacks in
 * config_.gui for what needs a GUI. A missing callback for notifications, picking or the icon
 * gives an error or nullopt rather than a call on an empty function. pick_folder posts its work to
 * the loop thread and blocks its caller until the answer comes back.
 */
#include "platform/linux/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/linux/key_file.h"
#include "platform/linux/known_folders.h"
#include "platform/linux/mountinfo.h"
#include "platform/linux/processes.h"
#include "platform/linux/single_instance.h"

namespace kw::linux_platform {
namespace {

Autostart make_autostart(const LinuxDesktopConfig& c) {
  return Autostart(c.autostart_dir.empty() ? default_autostart_dir() : c.autostart_dir,
                   c.identifier, c.app_name,
                   c.program_path.empty() ? current_program_path() : c.program_path);
}

std::string key_file_path(const LinuxDesktopConfig& c) {
  if (!c.key_file_path.empty()) return c.key_file_path;
  auto base = config_home();
  // Without a configuration folder the path stays empty, and KeyFileStore then answers load and
  // store with an error.
  return base ? *base + "/" + c.identifier + "/.key" : std::string();
}

std::function<void(const std::string&)> reporter(const LinuxDesktopConfig& c) {
  if (c.report) return c.report;
  return [](const std::string& text) { std::fprintf(stderr, "KestrelWing: %s\n", text.c_str()); };
}

}  // namespace

// config_ has to be declared before the other two members, since both are built from it. The
// secret store is moved out, so config_.gui.secret_store is null from then on and protector_ is
// its sole owner.
LinuxDesktop::LinuxDesktop(LinuxDesktopConfig config)
    : config_(std::move(config)),
      autostart_(make_autostart(config_)),
      protector_(std::move(config_.gui.secret_store),
                 std::make_unique<KeyFileStore>(key_file_path(config_)), reporter(config_)) {}

Status LinuxDesktop::notify(const std::string& title, const std::string& body) {
  if (!config_.gui.notify) return make_error("No notification service");
  return config_.gui.notify(title, body);
}

std::optional<std::string> LinuxDesktop::pick_folder(const std::string& title) {
  if (!config_.gui.pick_folder || !config_.post_to_loop) return std::nullopt;
  // The picker lives on the loop thread; waiting for it there would never end.
  if (config_.on_loop_thread && config_.on_loop_thread()) return std::nullopt;
  // Shared because the posted function must be copyable, which a promise is not, and because the
  // picker's callback may run long after the posted function has returned.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = answer->get_future();
  auto pick = config_.gui.pick_folder;
  config_.post_to_loop([pick, title, answer] {
    pick(title, [answer](std::optional<std::string> path) { answer->set_value(std::move(path)); });
  });
  return result.get();
}

Result<bool> LinuxDesktop::autostart_is_enabled() {
  return autostart_.is_enabled();
}
Status LinuxDesktop::enable_autostart() {
  return autostart_.enable();
}
Status LinuxDesktop::disable_autostart() {
  return autostart_.disable();
}

platform::InstanceRole LinuxDesktop::claim_single_instance(const std::string& identifier,
                                                           std::function<void()> on_second) {
  // The namespace must be spelled out: the bare name would find this member, which takes only two
  // arguments.
  return linux_platform::claim_single_instance(identifier, config_.post_to_loop,
                                               std::move(on_second));
}

Result<platform::Bytes> LinuxDesktop::protect(const platform::Bytes& plain) {
  return protector_.protect(plain);
}
Result<platform::Bytes> LinuxDesktop::unprotect(const platform::Bytes& sealed) {
  return protector_.unprotect(sealed);
}

std::vector<platform::Disk> LinuxDesktop::list_disks() {
  return list_mounted_disks();
}

std::optional<std::string> LinuxDesktop::config_base_dir() {
  return config_home();
}
std::optional<std::string> LinuxDesktop::documents_dir() {
  // Unqualified, this would call itself without end.
  return linux_platform::documents_dir();
}
std::optional<std::string> LinuxDesktop::device_name() {
  return host_name();
}

std::optional<std::string> LinuxDesktop::env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // A variable that is set but empty gives an empty string, not nullopt.
  return std::string(value);
}

Status LinuxDesktop::open_folder(const std::string& path) {
  return open_in_file_browser(path);
}

Status LinuxDesktop::start_installer(const std::string& program,
                                     const std::vector<std::string>& args) {
  return start_program(program, args);
}

std::optional<platform::Icon> LinuxDesktop::app_icon() {
  if (!config_.gui.app_icon) return std::nullopt;
  return config_.gui.app_icon();
}

}  // namespace kw::linux_platform
