/*
 * Builds the words of an installer's command line and words the errors of a failed start. Both
 * builders pass the program's own arguments through quote_windows_arg, so that they survive being
 * joined into one line and split again. The executable form appends them as separate words, while
 * the package form packs them into a single property with a second layer of quoting.
 */
#include "lib/updates/installer_command.h"

namespace kw::updates {

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: double them there, and escape the quote.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

InstallerCommand exe_installer_command(const std::string& installer,
                                       const std::vector<std::string>& program_args) {
  InstallerCommand cmd{installer, {"/P", "/UPDATE", "/R", "/ARGS"}};
  for (const auto& a : program_args) cmd.args.push_back(quote_windows_arg(a));
  return cmd;
}

InstallerCommand msi_installer_command(const std::string& package,
                                       const std::vector<std::string>& program_args,
                                       const std::optional<std::string>& system_root) {
  std::string msiexec = "msiexec.exe";
  if (system_root && !system_root->empty()) {
    std::string root = *system_root;
    while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
    msiexec = root + "\\System32\\msiexec.exe";
  }
  // The program reads its arguments back by the command-line rules; msiexec takes a quote inside
  // a quoted property value as two quotes.
  std::string launch_args;
  for (const auto& a : program_args) {
    if (!launch_args.empty()) launch_args += ' ';
    launch_args += quote_windows_arg(a);
  }
  // The one argument a b is first quoted to "a b"; doubling its quotes inside the property value
  // then gives LAUNCHAPPARGS="""a b""".
  std::string property = "LAUNCHAPPARGS=\"";
  for (char c : launch_args) {
    if (c == '"') property += '"';
    property += c;
  }
  property += '"';
  return {msiexec,
          {"/i", quote_windows_arg(package), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
           property}};
}

std::string shell_execute_error_text(int code) {
  switch (code) {
    case 0:
      return "the system is out of memory or resources";
    case 2:
      return "The system cannot find the file specified. (os error 2)";
    case 3:
      return "The system cannot find the path specified. (os error 3)";
    case 5:
      return "Access is denied. (os error 5)";
    case 8:
      return "Not enough memory resources are available to process this command. (os error 8)";
    case 11:
      return "An attempt was made to load a program with an incorrect format. (os error 11)";
    case 26:
      return "a sharing violation occurred";
    case 27:
    case 31:
      return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
      return "the DDE transaction failed";
    case 32:
      return "the specified DLL was not found";
    // A code without a text of its own keeps its number in the message.
    default:
      return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace kw::updates
