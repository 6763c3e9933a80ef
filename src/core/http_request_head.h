// Reading the head of one HTTP/1.x request, for the program's own loopback server: the request
// line and the header fields, and how the request is framed (its body, whether the connection
// stays open, whether it was meant for this server at all).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"

namespace kw {

struct HttpRequestHead {
  std::string method, target, version;
  HttpHeaders headers;  // names as sent, values without the white space around them
};

// `text` is the head up to, not including, the blank line that ends it. None when the request
// line or a field line is out of form.
std::optional<HttpRequestHead> parse_http_request_head(std::string_view text);

struct HttpRequestFraming {
  // The status to answer in place of serving the request (400, 413, 421), after which the
  // connection closes; 0: serve it.
  int refuse = 0;
  std::size_t body_length = 0;  // bytes of body after the head, to be read past
  bool keep_alive = false;      // the connection stays open for another request
};

// `own_host`: the Host this server answers for ("127.0.0.1:PORT"); a request for another host
// (a page of a rebound DNS name) is refused. A body longer than `max_body` is refused.
HttpRequestFraming frame_http_request(const HttpRequestHead& head, std::string_view own_host,
                                      std::size_t max_body);

}  // namespace kw
