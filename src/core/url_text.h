// Percent-encoding of the path, query and fragment of a URL as the URL Standard's parser does it
// for http(s) addresses, so that the address the program hands on is the one a web view loads.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// `tail` is everything after the authority ("/path?query#fragment"). Each part gets its own
// encode set; bytes above 0x7E (UTF-8) and C0 controls are always encoded, "%" is left as it is.
std::string percent_encode_url_tail(std::string_view tail);

}  // namespace kw
