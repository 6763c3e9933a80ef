// The upload worker's live status as the pages see it. Only the worker writes it.
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"

namespace kw::kept {

// Replaces the whole status, then sends "kept-changed" with a fresh snapshot to every page. The
// tray line is left as it is.
void set_upload_status(App& app, std::optional<std::string> active, std::optional<double> mbps,
                       std::string note);

// The status after a failed attempt: no active video, the rate of the last accepted chunk kept,
// `note` shown; then "kept-changed" as above.
void set_retry_status(App& app, std::string note);

}  // namespace kw::kept
