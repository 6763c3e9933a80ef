/*
 * Turns start-at-login on and off by writing or deleting one desktop file, and answers whether it
 * is on by reading that file afresh. Nothing is cached, so a change the desktop makes to the file
 * shows at the next question. The file's text is built from the fields set in the constructor,
 * with the program path passed through quote_exec_argument. An empty folder makes is_enabled,
 * enable and disable fail before they touch the disk.
 */
#include "platform/linux/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <sstream>

#include "core/durable_file.h"
#include "core/private_dirs.h"
#include "core/text.h"
#include "platform/linux/file_io.h"
#include "platform/linux/known_folders.h"

namespace kw::linux_platform {
namespace {

// Without dropping the '\r', a value from a file with CRLF line ends would never equal "true" or
// "false".
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

const char kNoFolder[] = "No configuration folder for the start-at-login entry";

}  // namespace

Autostart::Autostart(std::string autostart_dir, std::string identifier, std::string app_name,
                     std::string program)
    : dir_(std::move(autostart_dir)),
      identifier_(std::move(identifier)),
      app_name_(std::move(app_name)),
      program_(std::move(program)) {}

std::string Autostart::file_path() const {
  return dir_ + "/" + identifier_ + ".desktop";
}

std::string Autostart::file_text() const {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         app_name_ +
         "\n"
         "Exec=" +
         quote_exec_argument(program_) +
         " --hidden\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::is_enabled() const {
  if (dir_.empty()) return make_error(kNoFolder);
  auto text = read_small_file(file_path());
  if (!text) return text.error();
  // No file means off, while an empty file counts as on, because only the two keys below can turn
  // a present entry off.
  if (!*text) return false;
  std::istringstream in(**text);
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (!line.empty() && line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    // Keys in other groups, such as those of a desktop action, say nothing about the entry itself.
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

Status Autostart::enable() const {
  if (dir_.empty()) return make_error(kNoFolder);
  if (program_.empty()) return make_error("The program's own path cannot be found");
  if (auto made = create_private_dirs(dir_); !made) return made;
  // The new text holds no Hidden line, so replacing the whole file also turns on an entry that had
  // been switched off inside it.
  return replace_file_durably(file_path(), file_path() + ".tmp", file_text());
}

Status Autostart::disable() const {
  if (dir_.empty()) return make_error(kNoFolder);
  if (::unlink(file_path().c_str()) != 0 && errno != ENOENT)
    return make_error(os_error_text(errno));
  return {};
}

std::string quote_exec_argument(const std::string& arg) {
  // Inside double quotes the Exec rules escape ", `, $ and \ with a backslash; a % stands for a
  // field code unless doubled. Then the whole value is a desktop-file string, where a backslash
  // itself is written \\ and control characters as \n, \t, \r.
  std::string quoted = "\"";
  // The quoting backslashes must be in place before the second pass, which doubles them too: a$b
  // becomes "a\$b" here and "a\\$b" in the file, and a single backslash in the path ends up as
  // four.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string current_program_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length has to come from n.
  std::string path(buf, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string default_autostart_dir() {
  auto config = config_home();
  return config ? *config + "/autostart" : std::string();
}

}  // namespace kw::linux_platform
