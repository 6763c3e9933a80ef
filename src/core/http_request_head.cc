#include "core/http_request_head.h"

#include <algorithm>

#include "core/text.h"

namespace kw {

namespace {

// The characters of a method or a field name (RFC 9110 "token").
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length value: decimal digits only, no sign, no more than fit.
std::optional<std::size_t> length_of(std::string_view v) {
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// Whether a Connection field lists the option "close".
bool says_close(std::string_view v) {
  while (!v.empty()) {
    const auto comma = v.find(',');
    if (ascii_lower(trim_blanks(v.substr(0, comma))) == "close") return true;
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<HttpRequestHead> parse_http_request_head(std::string_view text) {
  HttpRequestHead out;
  const auto line_end = text.find("\r\n");
  const std::string_view first = text.substr(0, line_end);
  const auto s1 = first.find(' ');
  const auto s2 = first.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
  out.method = first.substr(0, s1);
  out.target = first.substr(s1 + 1, s2 - s1 - 1);
  out.version = first.substr(s2 + 1);
  if (!is_token(out.method) || out.target.empty() || out.target.find(' ') != std::string::npos ||
      (out.version != "HTTP/1.1" && out.version != "HTTP/1.0"))
    return std::nullopt;
  std::string_view rest = line_end == std::string_view::npos ? "" : text.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
    const auto colon = line.find(':');
    // No white space before the colon, and no line folded onto the one before.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return std::nullopt;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    out.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return out;
}

HttpRequestFraming frame_http_request(const HttpRequestHead& head, std::string_view own_host,
                                      std::size_t max_body) {
  HttpRequestFraming f;
  std::optional<std::size_t> length;
  int hosts = 0;
  bool right_host = false, close = head.version != "HTTP/1.1";
  for (const auto& [name, value] : head.headers) {
    const std::string n = ascii_lower(name);
    if (n == "content-length") {
      const auto v = length_of(value);
      // A negative, malformed or second, different length leaves the body's end unknown.
      if (!v || (length && *length != *v)) return {400, 0, false};
      length = v;
    } else if (n == "transfer-encoding") {
      return {400, 0, false};  // no coded body is read here, so its end is unknown
    } else if (n == "host") {
      ++hosts;
      right_host = ascii_lower(value) == ascii_lower(own_host);
    } else if (n == "connection") {
      close = close || says_close(value);
    }
  }
  // HTTP/1.1 asks for exactly one Host; HTTP/1.0 for at most one.
  if (hosts > 1 || (hosts == 0 && head.version == "HTTP/1.1")) return {400, 0, false};
  if (hosts == 1 && !right_host) return {421, 0, false};
  f.body_length = length.value_or(0);
  if (f.body_length > max_body) return {413, 0, false};
  f.keep_alive = !close;
  return f;
}

}  // namespace kw
