// Pages get no way to read local files by URL: a web view never navigates to a file: address,
// whatever starts it (a link, a script, a dropped file), and it takes no dropped URIs of its own.
#pragma once

#include <webkit2/webkit2.h>

namespace kw::gtk_platform {

// For a new web view, before it loads anything. [loop]
void guard_against_local_files(WebKitWebView* web_view);

}  // namespace kw::gtk_platform
