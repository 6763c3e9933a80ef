/*
 * Finds the user's home, configuration, cache and documents folders and the host's name, looking
 * them up afresh at each call. home_dir is the base: the XDG lookups turn to it only when their
 * variable is no absolute path, and documents_dir needs it to expand $HOME and to form its
 * default. Nothing here creates a folder or checks that it exists.
 */
#include "platform/linux/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/text.h"
#include "platform/linux/file_io.h"

namespace kw::linux_platform {

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home);
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r keeps its strings in buf, so the folder is copied out before buf goes away; an
  // entry too large for buf counts as not found.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

namespace {

// An XDG base folder: the variable when it is absolute, else `fallback` below the home.
std::optional<std::string> xdg_home(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && xdg[0] == '/') return std::string(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home + fallback;
}

}  // namespace

std::optional<std::string> config_home() {
  return xdg_home("XDG_CONFIG_HOME", "/.config");
}

std::optional<std::string> cache_home() {
  return xdg_home("XDG_CACHE_HOME", "/.cache");
}

std::optional<std::string> parse_user_dir(std::string_view text, std::string_view key,
                                          const std::string& home) {
  std::optional<std::string> result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    // The '=' must follow at once, so a longer key that merely begins with `key` is passed over.
    // At least one character must stand after the opening quote, if only the closing one.
    if (line.size() < 3 || line.front() != '=' || line[1] != '"') continue;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value.push_back(line[++i]);
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(line[i]);
      }
    }
    if (!closed) continue;
    // With home /home/u, "$HOME/Docs" gives /home/u/Docs, while "$HOMEWORK" fails the test on
    // value[5] and is dropped, as a relative path is.
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      result = home + value.substr(5);
    } else if (!value.empty() && value.front() == '/') {
      result = value;
    }
    // A later line for the same key wins, as in the shell that these files are written for.
  }
  return result;
}

std::optional<std::string> documents_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = config_home()) {
    // The user's own file, which any program of the user's can replace: read as such.
    auto text = read_small_file(*config + "/user-dirs.dirs");
    if (text && *text) {
      if (auto dir = parse_user_dir(**text, "XDG_DOCUMENTS_DIR", *home)) return dir;
    }
  }
  return *home + "/Documents";
}

std::optional<std::string> host_name() {
  char buf[256] = {};
  // The last byte stays zero, so the name is terminated even when gethostname cuts it short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  std::string name(buf);
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace kw::linux_platform
