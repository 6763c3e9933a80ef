// The text that names an HTTP status in messages: the code and its registered reason phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The registered reason phrase of `code` ("Not Found" for 404), or none.
std::optional<std::string_view> http_reason_phrase(int code);

// "404 Not Found"; a code without a registered phrase gives "599 <unknown status code>".
std::string http_status_text(int code);

}  // namespace kw
