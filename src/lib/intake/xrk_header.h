// The XRK-style header records of logger files: the marker and the tagged text records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::intake {

inline constexpr std::string_view kLoggerMarker = "<hCNF";
// The marker counts when it starts at one of the first 4096 offsets.
inline constexpr std::size_t kMarkerStartOffsets = 4096;
// The bytes the marker test looks at: the last start offset plus the marker's length.
inline constexpr std::size_t kMarkerWindow = kMarkerStartOffsets - 1 + kLoggerMarker.size();

// Whether `head` (the file's first bytes; at least kMarkerWindow of them unless the file is
// shorter) holds the marker at a start offset that counts.
bool has_logger_marker(std::string_view head);

// A record: "<h", the three-letter tag, a byte, the value length (signed 32-bit little-endian),
// a byte, ">", then the value.
inline constexpr std::size_t kXrkRecordHead = 12;

// The value length of the record whose header `rec` starts with (at least kXrkRecordHead bytes).
std::int32_t xrk_value_length(std::string_view rec);

// The text of the record at the start of `rec`, or none when it is unusable. `room` counts the
// bytes from the record's start to the end of the data; `rec` holds the first
// min(room, kXrkRecordHead + max_chars) of them at least.
std::optional<std::string> xrk_record_text(std::string_view rec, std::uint64_t room,
                                           std::size_t max_chars);

// The text of the first usable record "<h" + `tag` in `data`, cut to `max_chars` characters
// (and at a NUL), decoded as ISO-8859-1 and trimmed of white space; none when no record is
// usable. A record is passed over when its length field is not positive, when it reaches past
// the end of the data, or when its text is empty after trimming.
std::optional<std::string> xrk_tag(std::string_view data, std::string_view tag,
                                   std::size_t max_chars);

}  // namespace kw::intake
