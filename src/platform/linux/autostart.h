// Start-at-login for the current user: an XDG autostart desktop file named after the
// application identifier, whose command is this program followed by "--hidden".
#pragma once

#include <string>

#include "core/result.h"

namespace kw::linux_platform {

class Autostart {
 public:
  // `autostart_dir` is usually $XDG_CONFIG_HOME/autostart; empty when there is no home.
  // `program` is the absolute path of the executable to start.
  Autostart(std::string autostart_dir, std::string identifier, std::string app_name,
            std::string program);

  // Enabled while the file exists and the desktop has not been told to skip it (Hidden=true,
  // X-GNOME-Autostart-enabled=false).
  Result<bool> is_enabled() const;
  Status enable() const;
  Status disable() const;  // an entry that does not exist is already disabled

  std::string file_path() const;
  std::string file_text() const;

 private:
  std::string dir_, identifier_, app_name_, program_;
};

// A program path as one argument of a desktop file's Exec key: double-quoted with the quoting
// rules of the freedesktop Desktop Entry format, then escaped as a string value.
std::string quote_exec_argument(const std::string& arg);

// The running program's path from /proc/self/exe (" (deleted)" dropped: after an update the new
// file stands at the same path). Empty when it cannot be read.
std::string current_program_path();

// $XDG_CONFIG_HOME/autostart, or empty without a home.
std::string default_autostart_dir();

}  // namespace kw::linux_platform
