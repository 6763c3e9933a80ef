// The installer's command line for install mode "passive", and the texts of a failed start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::updates {

// A program and its arguments as words of a Windows command line: each word is already quoted
// as the installer will read it back, so a platform joins them with single blanks.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
};

// Quotes one argument so that the Windows C run time (CommandLineToArgvW) reads it back whole:
// unchanged when it has no blank, tab, line break or quote and is not empty.
std::string quote_windows_arg(std::string_view arg);

// An executable installer: "/P" "/UPDATE" "/R" "/ARGS", then the program's arguments.
InstallerCommand exe_installer_command(const std::string& installer,
                                       const std::vector<std::string>& program_args);

// A Windows Installer package through msiexec.exe in the System32 folder of `system_root` (bare
// "msiexec.exe" without one), with the program's arguments handed on in LAUNCHAPPARGS.
InstallerCommand msi_installer_command(const std::string& package,
                                       const std::vector<std::string>& program_args,
                                       const std::optional<std::string>& system_root);

// The text of a failed ShellExecute start by its result code.
std::string shell_execute_error_text(int code);

}  // namespace kw::updates
