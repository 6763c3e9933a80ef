// Custom URI scheme requests of WebKit turned into the seam's requests and answers.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/platform.h"

namespace kw::gtk_platform {

// The request's method, URI, header fields and body. [loop]
platform::SchemeRequest read_scheme_request(WebKitURISchemeRequest* request);

// Answers with `response`; the body stream holds exactly the body's bytes, so the page sees the
// answer end where the body ends. [loop]
void finish_scheme_request(WebKitURISchemeRequest* request, platform::SchemeResponse response);

// The header field's value, names compared without regard to case; empty when absent.
std::string header_value(const platform::Headers& headers, const std::string& name);

}  // namespace kw::gtk_platform
