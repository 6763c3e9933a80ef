#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "core/text.h"

namespace kw {

bool is_http_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7E);
  });
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const std::string want = ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == want) return v;
  return std::nullopt;
}

struct HttpClient::Impl {
  CURL* easy = nullptr;
  HttpClientOptions options;
  ~Impl() {
    if (easy) curl_easy_cleanup(easy);
  }
};

namespace {

// State of one exchange, reached from libcurl's callbacks.
struct Exchange {
  Clock* clock = nullptr;
  HttpResponse* response = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;
  const BodyRule* rule = nullptr;
  bool follows_redirects = false;
  bool sink_stopped = false;
  bool headers_done = false;
  int status = 0;   // of the latest status line
  BodyLimit limit;  // for the final reply, once its headers are in
  bool limit_set = false;
  std::size_t body_seen = 0;
  bool limit_reached = false;  // stopped on purpose: what was wanted has arrived
  bool too_large = false;
};

// The status code of a status line ("HTTP/1.1 503 Service Unavailable"); 0 when there is none.
int status_of(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool is_interim(const Exchange& x) {
  if (x.status >= 100 && x.status <= 199) return true;
  // A redirection is interim only when libcurl follows it, which takes a Location to go to
  // (libcurl reads and drops the body of one it follows). Any other is the final reply, whose
  // body the exchange's rule bounds.
  if (!x.follows_redirects || x.status < 300 || x.status > 399) return false;
  const auto location = x.response->header("location");
  return location && !trim(*location).empty();
}

// The rule for the final reply, once its status is known.
void take_limit(Exchange& x) {
  if (x.limit_set) return;
  x.limit_set = true;
  if (x.rule && *x.rule) x.limit = (*x.rule)(x.status);
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim reply): its headers start afresh.
    x->response->headers.clear();
    x->headers_done = false;
    x->limit_set = false;
    x->status = status_of(line);
  } else if (line == "\r\n" || line == "\n") {
    x->response->headers_at = x->clock->mono_now();
    x->headers_done = true;
    if (x->rule && *x->rule && !is_interim(*x)) {
      take_limit(*x);
      // Nothing of this body is wanted: the exchange ends here, whatever the body does. A
      // reply that says it has none keeps its connection for the next exchange.
      const auto length = x->response->header("content-length");
      const bool has_no_body =
          (length && trim(*length) == "0") || x->status == 204 || x->status == 304;
      if (x->limit.max_bytes == 0 && !has_no_body) {
        x->limit_reached = true;
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    x->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view chunk(data, size * n);
  // A body handed over belongs to the final reply, whatever its status line looked like.
  take_limit(*x);
  if (x->limit.max_bytes == 0) {
    x->limit_reached = true;
    return 0;
  }
  const std::size_t room = x->limit.max_bytes - x->body_seen;
  if (chunk.size() > room) {
    if (x->limit.larger_fails) {
      x->too_large = true;
      return 0;
    }
    chunk = chunk.substr(0, room);
    x->limit_reached = true;
  }
  x->body_seen += chunk.size();
  if (x->sink) {
    if (!(*x->sink)(chunk)) {
      x->sink_stopped = true;
      return 0;  // makes libcurl end the transfer with a write error
    }
  } else {
    x->response->body.append(chunk);
  }
  // Returning less than was given ends the transfer: what was wanted has all arrived.
  return x->limit_reached ? 0 : size * n;
}

long as_ms(Duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

HttpClient::HttpClient(std::unique_ptr<Impl> impl, Clock& clock)
    : impl_(std::move(impl)), clock_(clock) {}
HttpClient::~HttpClient() = default;

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientOptions options, Clock& clock) {
  if (!is_http_header_value(options.user_agent))
    return Error{"The user agent is no valid header value"};
  auto impl = std::make_unique<Impl>();
  impl->easy = curl_easy_init();
  if (!impl->easy) return Error{"The HTTP client could not be created"};
  impl->options = std::move(options);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(impl), clock));
}

Result<HttpResponse> HttpClient::request(const std::string& method, const std::string& url,
                                         const HttpHeaders& headers, std::string_view body,
                                         const BodyRule& rule) {
  return request_to(method, url, headers, body, {}, rule);
}

Result<HttpResponse> HttpClient::request_to(const std::string& method, const std::string& url,
                                            const HttpHeaders& headers, std::string_view body,
                                            const std::function<bool(std::string_view)>& sink,
                                            const BodyRule& rule) {
  HttpExchange x = exchange(method, url, headers, body, sink, rule);
  if (x.failure) return Error{std::move(*x.failure)};
  return std::move(*x.response);
}

HttpExchange HttpClient::exchange(const std::string& method, const std::string& url,
                                  const HttpHeaders& headers, std::string_view body,
                                  const std::function<bool(std::string_view)>& sink,
                                  const BodyRule& rule) {
  CURL* h = impl_->easy;
  // A reset clears the options of the previous exchange but keeps its open connections.
  curl_easy_reset(h);

  HttpResponse response;
  Exchange x;
  x.clock = &clock_;
  x.response = &response;
  if (sink) x.sink = &sink;
  if (rule) x.rule = &rule;
  x.follows_redirects = impl_->options.follow_https_redirects;

  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_ms(impl_->options.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, as_ms(impl_->options.overall_timeout));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (impl_->options.follow_https_redirects) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

  const bool has_body = !body.empty() || method == "PUT" || method == "POST";
  if (method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // The body goes out from the caller's memory as it is, with its length, for any method. A
    // null pointer would make libcurl read the body from standard input.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  struct curl_slist* list = nullptr;
  bool has_expect = false, has_type = false;
  for (const auto& [k, v] : headers) {
    const std::string name = ascii_lower(k);
    has_expect |= name == "expect";
    has_type |= name == "content-type";
    list = curl_slist_append(list, (k + ": " + v).c_str());
  }
  // No "Expect: 100-continue" round trip before each chunk, and no form type the caller did
  // not ask for.
  if (!has_expect) list = curl_slist_append(list, "Expect:");
  if (!has_type) list = curl_slist_append(list, "Content-Type:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(list);

  HttpExchange out;
  // A body cut short on purpose is a complete reply as far as the caller is concerned.
  const bool done = rc == CURLE_OK || (x.limit_reached && rc == CURLE_WRITE_ERROR);
  if (!done) {
    if (x.too_large)
      out.failure = "The reply is larger than " + std::to_string(x.limit.max_bytes) + " bytes";
    else if (x.sink_stopped)
      out.failure = "The transfer was stopped";
    else
      out.failure = error_buffer[0] ? std::string(error_buffer) : curl_easy_strerror(rc);
  }
  if (done || x.headers_done) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (!x.headers_done) response.headers_at = clock_.mono_now();
    out.response = std::move(response);
  }
  return out;
}

}  // namespace kw
