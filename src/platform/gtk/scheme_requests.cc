/*
 * Translates between WebKit's scheme requests and the platform's plain request and response types.
 * Reading copies the method, address, headers and body out of WebKit's objects; finishing wraps
 * the response body in a stream and hands it over with its status and headers. Header names are
 * compared without regard to case.
 */
#include "platform/gtk/scheme_requests.h"

#include "core/http_status.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <memory>

namespace kw::gtk_platform {

namespace {

// Scheme request bodies are small (a page's POST); a larger one is cut here.
constexpr gsize kMaxRequestBody = 1 << 20;

}  // namespace

platform::SchemeRequest read_scheme_request(WebKitURISchemeRequest* request) {
  platform::SchemeRequest out;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) out.method = m;
  if (out.method.empty()) out.method = "GET";
  if (const char* u = webkit_uri_scheme_request_get_uri(request)) out.uri = u;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
          static_cast<platform::Headers*>(data)->emplace_back(name, value);
        },
        &out.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[65536];
    for (;;) {
      // A read error ends the body just as its end does, and what came before is kept.
      gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      out.body.insert(out.body.end(), buf, buf + n);
      // The size is tested after each piece is added, so the body can pass the limit by less than
      // one 64 KiB buffer.
      if (out.body.size() >= kMaxRequestBody) break;
    }
    g_object_unref(body);
  }
  return out;
}

void finish_scheme_request(WebKitURISchemeRequest* request, platform::SchemeResponse response) {
  // The body moves to the heap and is deleted when the last reference to the GBytes goes, so the
  // stream can read it after this function returns without a copy.
  auto* body = new platform::Bytes(std::move(response.body));
  const gsize length = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), length, [](gpointer p) { delete static_cast<platform::Bytes*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  // A status without a known phrase passes null instead of an empty reason.
  const std::string reason(http_reason_phrase(response.status).value_or(""));
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status),
                                        reason.empty() ? nullptr : reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // WebKit keeps the content type apart from the headers, so it is set here and also appended
    // with the others.
    if (strcasecmp(name.c_str(), "content-type") == 0)
      webkit_uri_scheme_response_set_content_type(r, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
}

// The first match wins, and an absent header looks the same as an empty one.
std::string header_value(const platform::Headers& headers, const std::string& name) {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return {};
}

}  // namespace kw::gtk_platform
