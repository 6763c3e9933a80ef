/*
 * Rewrites one service origin into another within a text, scanning left to right and copying
 * whatever does not match.
 */
#include "manifest/asset_origin.h"

namespace kw {

std::string_view origin_host(std::string_view origin) {
  const auto sep = origin.find("://");
  return sep == std::string_view::npos ? origin : origin.substr(sep + 3);
}

std::string with_service_origin(std::string_view text, std::string_view from, std::string_view to) {
  const std::string_view from_host = origin_host(from), to_host = origin_host(to);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // The whole origin is tried first so that its scheme changes too; a host standing alone gets
    // only the new host.
    if (!from.empty() && rest.starts_with(from)) {
      out += to;
      i += from.size();
    } else if (!from_host.empty() && rest.starts_with(from_host)) {
      out += to_host;
      i += from_host.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace kw
