// The current user's folders by the XDG base-directory and user-dirs rules, and the host name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw::linux_platform {

// $HOME when it is an absolute path, else the password database's home; nullopt without either.
std::optional<std::string> home_dir();

// $XDG_CONFIG_HOME when it is absolute (relative values are ignored, as the XDG rules say),
// else ~/.config; nullopt without a home.
std::optional<std::string> config_home();

// $XDG_CACHE_HOME when it is absolute, else ~/.cache; nullopt without a home.
std::optional<std::string> cache_home();

// The value of `key` (such as "XDG_DOCUMENTS_DIR") in the text of a user-dirs.dirs file:
// "$HOME/..." or an absolute path in double quotes, backslash escapes undone. nullopt when the
// key is missing or its value is neither form.
std::optional<std::string> parse_user_dir(std::string_view user_dirs_text, std::string_view key,
                                          const std::string& home);

// The XDG DOCUMENTS user folder from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Documents; nullopt
// only without a home.
std::optional<std::string> documents_dir();

// The host name; nullopt when it cannot be had or is not UTF-8 text.
std::optional<std::string> host_name();

}  // namespace kw::linux_platform
