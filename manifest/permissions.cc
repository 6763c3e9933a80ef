#include "manifest/permissions.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string_view>

#include "core/text.h"

namespace kw {

namespace {

// The program's own commands, each granted once for its own pages and once for the service's.
constexpr std::array<std::string_view, 21> kOwnCommands = {
    "check_update", "desktop_info",     "file_info",     "install_update", "keep_video",
    "kept_list",    "kept_open_folder", "kept_prefs",    "kept_remove",    "kept_upload_now",
    "load_login",   "notify",           "open_panel",    "panel_layout",   "pick_and_scan",
    "read_chunk",   "save_login",       "set_autostart", "set_watch",      "show_main",
    "take_pending",
};

constexpr std::array<const char*, 4> kEventBridgeCommands = {kEventEmit, kEventEmitTo, kEventListen,
                                                             kEventUnlisten};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Parsers disagree about blanks, control characters and backslashes; where one stands in what
// decides the origin, the URL is not matched at all rather than matched by a reading the web view
// may not share.
bool has_ambiguous_characters(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f || c == '\\') return true;
  return false;
}

// The scheme and authority of a URL ("https://user@host:port"), up to the first "/", "?" or "#"
// after "//"; nullopt when there is no "//" authority. A backslash does not end the authority
// here, so one before "@" or in the host stays inside it and is refused.
std::optional<std::string_view> origin_part(std::string_view url) {
  const auto slashes = url.find("://");
  if (slashes == std::string_view::npos) return std::nullopt;
  const auto end = url.find_first_of("/?#", slashes + 3);
  return url.substr(0, end);
}

struct ParsedUrl {
  UrlPattern origin;
  bool has_userinfo = false;
  std::string path, query, fragment;
};

std::optional<ParsedUrl> parse_url(std::string_view url) {
  if (has_ambiguous_characters(url)) return std::nullopt;
  UrlHandle u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  ParsedUrl p;
  p.origin.scheme = ascii_lower(*scheme);
  p.origin.host = ascii_lower(*host);
  try {
    p.origin.port = std::stoi(*port);
  } catch (...) {
    return std::nullopt;
  }
  p.has_userinfo = url_part(u.get(), CURLUPART_USER).has_value();
  p.path = url_part(u.get(), CURLUPART_PATH).value_or("/");
  p.query = url_part(u.get(), CURLUPART_QUERY).value_or("");
  p.fragment = url_part(u.get(), CURLUPART_FRAGMENT).value_or("");
  return p;
}

bool remote_matches(const UrlPattern& pattern, const std::string& url) {
  // Only the scheme and authority decide the origin; the rest of a page's address (a backslash
  // in its query, say) is left to the web view, which has already read it.
  const auto origin = origin_part(url);
  if (!origin) return false;
  auto page = parse_url(std::string(*origin) + "/");
  return page && page->origin.scheme == pattern.scheme && page->origin.host == pattern.host &&
         page->origin.port == pattern.port;
}

bool grant_matches(const CommandGrant& grant, const PageCaller& caller) {
  bool window_ok = false;
  for (const auto& label : grant.window_labels)
    if (glob_match(label, caller.window)) window_ok = true;
  if (!window_ok) return false;
  if (grant.local) return caller.local_page;
  return grant.remote && remote_matches(*grant.remote, caller.url);
}

}  // namespace

Result<UrlPattern> parse_service_origin(const std::string& origin) {
  const Error bad{"The service origin \"" + origin + "\" is not a scheme and a host"};
  auto p = parse_url(origin + "/*");
  if (!p || p->has_userinfo || p->path != "/*" || !p->query.empty() || !p->fragment.empty())
    return bad;
  return p->origin;
}

Result<PermissionTable> build_permission_table(const std::string& service_origin) {
  auto pattern = parse_service_origin(service_origin);
  if (!pattern) return pattern.error();
  const std::vector<std::string> windows = {"main", "panel-*"};
  const std::vector<CommandGrant> grants = {
      CommandGrant{true, std::nullopt, windows},
      CommandGrant{false, *pattern, windows},
  };
  PermissionTable table;
  for (auto name : kOwnCommands) table.allowed.emplace(std::string(name), grants);
  for (auto name : kEventBridgeCommands) table.allowed.emplace(name, grants);
  return table;
}

Status check_permission(const PermissionTable& table, const std::string& command,
                        const PageCaller& caller) {
  auto it = table.allowed.find(command);
  if (it != table.allowed.end())
    for (const auto& grant : it->second)
      if (grant_matches(grant, caller)) return {};
  return Error{"Command " + command + " not allowed by ACL"};
}

bool glob_match(const std::string& pattern, const std::string& text) {
  // Iterative matching with one back-track point: the latest "*" and where it started to match.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kw
