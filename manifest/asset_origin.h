// The service origin written into the program's own pages. The pages in dist/ name the default
// origin; a build (or a test run) against another origin gets them rewritten.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// The origin without its scheme: "https://host" gives "host".
std::string_view origin_host(std::string_view origin);

// `text` with every occurrence of `from` (an origin) replaced by `to`, and of `from`'s host by
// `to`'s host, in one pass: a replacement is never rewritten again.
std::string with_service_origin(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kw
