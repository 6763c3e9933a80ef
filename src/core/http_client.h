// A blocking HTTP client over one libcurl easy handle, reused for every request so that the
// connection to the service stays open between exchanges. Not safe for concurrent use: one
// client per thread of work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/result.h"

namespace kw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether `value` may stand as a header value: only the bytes 0x20..0x7E and tab.
bool is_http_header_value(std::string_view value);

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names as received, in order; the status line is not among them
  std::string body;
  // When the status line and the headers had all arrived, on the client's clock.
  MonoTime headers_at{};
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// What came of one exchange, also when the transfer broke off after the reply had begun.
struct HttpExchange {
  // Set once the final status line and its headers had all arrived.
  std::optional<HttpResponse> response;
  // Why the transfer did not complete (libcurl's description); none when it did. With a
  // response, the body is whatever had arrived.
  std::optional<std::string> failure;
};

struct HttpClientOptions {
  std::string user_agent;
  Duration connect_timeout = std::chrono::seconds(20);
  Duration overall_timeout = std::chrono::seconds(900);
  // Follow redirections, to https addresses only (release hosting moves packages around).
  bool follow_https_redirects = false;
};

class HttpClient {
 public:
  // curl_global_init must have happened already (setup does it once per process). Fails when
  // the user agent is no header value.
  static Result<std::unique_ptr<HttpClient>> create(HttpClientOptions options, Clock& clock);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One exchange. An error means no reply came (the text is libcurl's description of why); any
  // status that did come is a response, whatever it is. `body` is sent as it is, also for GET
  // when not empty.
  Result<HttpResponse> request(const std::string& method, const std::string& url,
                               const HttpHeaders& headers, std::string_view body);

  // The exchange as it went: also a reply whose body broke off.
  HttpExchange exchange(const std::string& method, const std::string& url,
                        const HttpHeaders& headers, std::string_view body,
                        const std::function<bool(std::string_view)>& sink = {});

  // Like request, with the body written into `sink` as it arrives instead of being kept
  // (for downloads). `sink` returning false stops the transfer, which then ends in an error.
  Result<HttpResponse> request_to(const std::string& method, const std::string& url,
                                  const HttpHeaders& headers, std::string_view body,
                                  const std::function<bool(std::string_view)>& sink);

  Clock& clock() { return clock_; }

 private:
  struct Impl;
  HttpClient(std::unique_ptr<Impl> impl, Clock& clock);
  std::unique_ptr<Impl> impl_;
  Clock& clock_;
};

}  // namespace kw
