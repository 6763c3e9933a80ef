// A blocking HTTP client over one libcurl easy handle, reused for every request so that the
// connection to the service stays open between exchanges. Not safe for concurrent use: one
// client per thread of work.
#pragma once

#include <cstddef>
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

// How much of a reply's body an exchange reads, chosen once its status is known.
struct BodyLimit {
  // 0: the body is not read at all; the exchange ends as soon as the headers are in.
  std::size_t max_bytes = SIZE_MAX;
  // Past max_bytes: true ends the exchange with a failure that says so; false keeps the first
  // max_bytes and reads no further, as a complete reply.
  bool larger_fails = false;
};
using BodyRule = std::function<BodyLimit(int status)>;

// The whole body, as much as a small JSON reply or manifest ever needs: past it, a failure.
inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;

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
  // `rule` bounds what is read of the reply's body; without one, it is read whole.
  Result<HttpResponse> request(const std::string& method, const std::string& url,
                               const HttpHeaders& headers, std::string_view body,
                               const BodyRule& rule = {});

  // The exchange as it went: also a reply whose body broke off.
  HttpExchange exchange(const std::string& method, const std::string& url,
                        const HttpHeaders& headers, std::string_view body,
                        const std::function<bool(std::string_view)>& sink = {},
                        const BodyRule& rule = {});

  // Like request, with the body written into `sink` as it arrives instead of being kept
  // (for downloads). `sink` returning false stops the transfer, which then ends in an error.
  Result<HttpResponse> request_to(const std::string& method, const std::string& url,
                                  const HttpHeaders& headers, std::string_view body,
                                  const std::function<bool(std::string_view)>& sink,
                                  const BodyRule& rule = {});

  Clock& clock() { return clock_; }

 private:
  struct Impl;
  HttpClient(std::unique_ptr<Impl> impl, Clock& clock);
  std::unique_ptr<Impl> impl_;
  Clock& clock_;
};

}  // namespace kw
