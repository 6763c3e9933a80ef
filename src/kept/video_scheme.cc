/*
 * Answers requests for kept videos, one bounded slice of the file at a time. on_video_request puts
 * the work on the blocking pool, where serve_video runs answer behind a catch-all. answer turns
 * the URI into an id, the id into a library record and the record into an open file, then clamps
 * the wanted range to the file and the cap and reads it. Failures become a bodyless 404, 416 or
 * 500.
 */
#include "kept/video_scheme.h"

#include "lib/intake/read_file_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/regular_file.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "kept/library_ops.h"
#include "kept/library_paths.h"

namespace kw::kept {

using platform::SchemeResponse;

namespace {

constexpr std::uint64_t kU64Max = UINT64_MAX;

SchemeResponse empty(int status) {
  return SchemeResponse{status, {}, {}};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// An optional single "+" and one or more decimal digits, at most 2^64 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the next line cannot wrap: after 1844674407370955161 a final 5
    // still fits (2^64 - 1), a final 6 is refused.
    if (v > (kU64Max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// The value of the first "range" field when it is usable, else none.
std::optional<std::string_view> usable_range_field(const platform::Headers& headers) {
  // Only the first field of that name counts: if it is unusable the loop returns none and tries no
  // later one. The result is a view of the header's own text, so the headers must outlive it.
  for (const auto& [name, value] : headers) {
    if (!iequals(name, "range")) continue;
    if (value.size() < 6) return std::nullopt;
    for (unsigned char c : value)
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
    if (std::string_view(value).substr(0, 6) != "bytes=") return std::nullopt;
    return std::string_view(value).substr(6);
  }
  return std::nullopt;
}

const char* content_type(std::string_view file) {
  const auto dot = file.rfind('.');
  // A leading dot does not start an extension, so ".mkv" is sent as video/mp4, as is a name
  // without a dot or with an extension not listed below.
  if (dot == std::string_view::npos || dot == 0) return "video/mp4";
  const std::string ext = ascii_lower(file.substr(dot + 1));
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "mov") return "video/quicktime";
  return "video/mp4";
}

SchemeResponse answer(App& app, const platform::SchemeRequest& request) {
  const std::string id = video_id_of(request.uri);
  // The record is copied out so that the library lock is held for the search alone, not for the
  // file reads below.
  std::optional<Kept> record;
  {
    auto items = app.library.items.lock();
    for (const Kept& k : *items)
      if (k.vid == id) {
        record = clone_kept(&k);
        break;
      }
  }
  if (!record) return empty(404);
  const auto path = video_path(app, record->file);
  if (!path) return empty(404);
  // A plain open locks nobody out: the file may still be deleted while it is read. What is not
  // a regular file is no copy of a video, and is answered as a missing one.
  auto opened = open_regular_file(*path);
  if (!opened) return empty(404);
  const UniqueFd fd = std::move(*opened);
  struct stat st;
  // Asked of the open descriptor, so the size belongs to the file being read even if the path
  // changes meanwhile. An empty file stops here because requested_range computes size - 1.
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0) return empty(404);
  const auto size = static_cast<std::uint64_t>(st.st_size);

  ByteRange range = requested_range(request.headers, size);
  // Refuses a start past the last byte and a reversed range such as "5-2"; the 416 tells the
  // player the real size.
  if (range.start >= size || range.end < range.start)
    return SchemeResponse{416, {{"content-range", "bytes */" + std::to_string(size)}}, {}};
  // start is below size, which came from a signed off_t, so the sum cannot wrap. A request for all
  // of a 10,000,000-byte file ends at 4,194,303, and the player asks again for the rest.
  range.end = std::min({range.end, size - 1, range.start + (kVideoAnswerCap - 1)});

  // Read as the chunk reads are: a file that has become shorter since its size was read gives
  // fewer bytes.
  auto read = intake::read_fd_range(fd.get(), range.start, range.end - range.start + 1);
  if (!read) return empty(500);
  platform::Bytes body = std::move(*read);
  const std::size_t got = body.size();

  SchemeResponse r;
  r.status = 206;
  r.headers = {
      {"content-type", content_type(record->file)},
      {"accept-ranges", "bytes"},
      {"content-range", "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                            "/" + std::to_string(size)},
      {"content-length", std::to_string(got)},
      {"cache-control", "no-store"},
  };
  r.body = std::move(body);
  return r;
}

}  // namespace

std::string video_id_of(std::string_view uri) {
  // The path of "scheme://host/path?query" or "scheme:/path".
  std::string_view rest = uri;
  if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    // A colon ends the scheme only if no "/", "?" or "#" comes before it, so "/a:b" keeps its
    // colon and gives the id "a:b".
    const auto before = rest.substr(0, colon);
    if (before.find_first_of("/?#") == std::string_view::npos) rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto path_start = rest.find_first_of("/?#");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

ByteRange requested_range(const platform::Headers& headers, std::uint64_t size) {
  const ByteRange whole{0, size - 1};
  const auto field = usable_range_field(headers);
  if (!field) return whole;
  const std::string_view text = field->substr(0, field->find(','));
  const auto dash = text.find('-');
  // Without a dash the substr takes the whole text, so "bytes=100" reads like "bytes=100-".
  const std::optional<std::uint64_t> a = number(trim(text.substr(0, dash)));
  const std::optional<std::uint64_t> b =
      dash == std::string_view::npos ? std::nullopt : number(trim(text.substr(dash + 1)));
  if (a && b) return {*a, *b};
  if (a) return {*a, size - 1};
  // A last number alone asks for the final bytes. With size 2000, "-500" gives 1500 to 1999,
  // "-5000" starts at 0, and "-0" starts at 2000, which answer refuses with 416.
  if (b) return {*b > size ? 0 : size - *b, size - 1};
  return whole;
}

SchemeResponse serve_video(App& app, const platform::SchemeRequest& request) {
  try {
    return answer(app, request);
  } catch (...) {
    // Out of memory for the body, or the like: the request still gets its one answer.
    return empty(500);
  }
}

void on_video_request(App& app, platform::SchemeRequest request,
                      platform::SchemeResponder respond) {
  // The job outlives this call, so it owns the request and the responder; app is held by reference
  // because it lives as long as the process.
  app.runtime.blocking_pool().submit(
      [&app, request = std::move(request), respond = std::move(respond)] {
        respond(serve_video(app, request));
      });
}

}  // namespace kw::kept
