// The program's own web pages, embedded into the binary when it is built.
#pragma once

#include <string_view>

namespace kw {

struct Asset {
  std::string_view path;          // "/index.html"
  std::string_view content_type;  // "text/html"
  std::string_view bytes;
};

// nullptr for a path that is not one of the program's own pages.
const Asset* find_asset(std::string_view path);

// 'sha256-…' of loader.js with LF line ends, in content-security-policy source form.
std::string_view loader_script_hash();

}  // namespace kw
