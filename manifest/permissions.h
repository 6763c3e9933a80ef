// The page permission table: which command may be called from which window and which page.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kw {

// Keys under which the shell knows the four commands of the page event bridge.
inline constexpr const char* kEventListen = "event:listen";
inline constexpr const char* kEventUnlisten = "event:unlisten";
inline constexpr const char* kEventEmit = "event:emit";
inline constexpr const char* kEventEmitTo = "event:emit_to";

struct UrlPattern {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = -1;       // the scheme's default when the origin names none
};

struct CommandGrant {
  bool local = false;                      // the program's own pages
  std::optional<UrlPattern> remote;        // pages below the service origin
  std::vector<std::string> window_labels;  // globs: "*" matches any run of characters
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;  // byte order of the keys
};

struct PageCaller {
  std::string window;
  std::string url;
  bool local_page = false;
};

// The scheme, host and port of the service origin ("https://host", no path); an error when it is
// not that form.
Result<UrlPattern> parse_service_origin(const std::string& origin);

// Every own command and event-bridge command, each with a local grant and then a remote grant for
// pages below the service origin, both for the windows "main" and "panel-*".
Result<PermissionTable> build_permission_table(const std::string& service_origin);

// Empty on success; otherwise the refusal text "Command X not allowed by ACL".
Status check_permission(const PermissionTable& table, const std::string& command,
                        const PageCaller& caller);

bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace kw
