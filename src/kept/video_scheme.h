// The "kwvideo" scheme: kept videos streamed with byte ranges, at most 4 MiB per answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/platform.h"

namespace kw::kept {

inline constexpr std::uint64_t kVideoAnswerCap = 4'194'304;

// The byte range asked for, end inclusive, before the size checks and the cap.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The video id of a request URI: its path (before any "?"), leading and trailing "/" removed.
std::string video_id_of(std::string_view uri);

// The first "range" field's first range for a file of `size` bytes (size > 0); a missing or
// unusable field asks for the whole file.
ByteRange requested_range(const platform::Headers& headers, std::uint64_t size);

// The one answer to a request, computed synchronously (the shell's loopback video server calls
// it too). Never throws.
platform::SchemeResponse serve_video(App& app, const platform::SchemeRequest& request);

// Hands the request to the blocking pool and returns at once; the job answers exactly once.
void on_video_request(App& app, platform::SchemeRequest request, platform::SchemeResponder respond);

}  // namespace kw::kept
