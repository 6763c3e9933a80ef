// The "kwvideo" scheme: kept videos streamed with byte ranges.
#pragma once

#include "lib/app.h"
#include "platform/platform.h"

namespace kw::kept {

// Hands the request to the blocking pool and returns at once; the job answers exactly once.
void on_video_request(App& app, platform::SchemeRequest request, platform::SchemeResponder respond);

}  // namespace kw::kept
