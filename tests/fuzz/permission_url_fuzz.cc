// The permission table's matching of a caller: input "window\npage URL". A call is granted only
// to the main window or a panel, on a page whose scheme and authority are the service's; the glob
// agrees with a plain table-filling matcher.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz_check.h"
#include "manifest/permissions.h"

namespace {

bool reference_glob(const std::string& p, const std::string& t) {
  // can[i][j]: the first i pattern characters match the first j text characters.
  std::vector<std::vector<char>> can(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  can[0][0] = 1;
  for (std::size_t i = 1; i <= p.size(); ++i)
    for (std::size_t j = 0; j <= t.size(); ++j) {
      if (p[i - 1] == '*')
        can[i][j] = can[i - 1][j] || (j > 0 && can[i][j - 1]);
      else
        can[i][j] = j > 0 && can[i - 1][j - 1] && p[i - 1] == t[j - 1];
    }
  return can[p.size()][t.size()];
}

const kw::PermissionTable& table() {
  static const kw::PermissionTable t = *kw::build_permission_table("https://kestrelwing.app");
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\n');
  const std::string window = input.substr(0, cut);
  const std::string url = cut == std::string::npos ? "" : input.substr(cut + 1);

  const kw::PageCaller caller{window, url, false};
  if (kw::check_permission(table(), "desktop_info", caller)) {
    KW_FUZZ_CHECK(window == "main" || window.rfind("panel-", 0) == 0);
    // What decides the origin, the scheme and authority: the service's, and nothing in it that
    // parsers read differently. The path, query and fragment are the web view's own reading.
    const auto slashes = url.find("://");
    KW_FUZZ_CHECK(slashes != std::string::npos);
    const std::string origin = url.substr(0, url.find_first_of("/?#", slashes + 3));
    const std::string lower = kw::ascii_lower(origin);
    KW_FUZZ_CHECK(lower.rfind("https:", 0) == 0 &&
                  lower.find("kestrelwing.app") != std::string::npos);
    for (unsigned char c : origin) KW_FUZZ_CHECK(c > 0x20 && c != 0x7f && c != '\\');
  }
  KW_FUZZ_CHECK(!kw::check_permission(table(), "no_such_key", caller));
  const kw::PageCaller local{window, url, true};
  KW_FUZZ_CHECK(kw::check_permission(table(), "desktop_info", local).ok() ==
                (window == "main" || window.rfind("panel-", 0) == 0));

  if (window.size() <= 64 && url.size() <= 256)
    KW_FUZZ_CHECK(kw::glob_match(window, url) == reference_glob(window, url));
  (void)kw::parse_service_origin(url);
  return 0;
}
